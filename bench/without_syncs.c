/* For measurement only: run a program with the disk's synchronisations taken away, to see what the
 * rest of its work costs.
 *
 *   cc -shared -fPIC -O2 -o without_syncs.so bench/without_syncs.c -ldl
 *   LD_PRELOAD=$PWD/without_syncs.so build-bench/tools/kxefile transmit COPY_OF_A_DATA_FOLDER --batch 1
 *
 * fsync() and fdatasync() return at once and O_SYNC/O_DSYNC are dropped from every open, so nothing
 * that program writes survives a power cut: never use it on a data folder that matters. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return real(path, flags & ~(O_SYNC | O_DSYNC), mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return real(path, flags & ~(O_SYNC | O_DSYNC), mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return real(dir, path, flags & ~(O_SYNC | O_DSYNC), mode);
}
