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

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* The mode argument is there only when the flags create a file. */
#define MODE_ARGUMENT(flags, mode)                                   \
  mode_t mode = 0;                                                   \
  if ((flags) & (O_CREAT | O_TMPFILE)) {                             \
    va_list args;                                                    \
    va_start(args, flags);                                           \
    mode = (mode_t)va_arg(args, int);                                \
    va_end(args);                                                    \
  }

static int OpenWithoutSync(OpenFunction* real, const char* name, const char* path, int flags, mode_t mode) {
  if (!*real) *real = (OpenFunction)dlsym(RTLD_NEXT, name);
  return (*real)(path, flags & ~(O_SYNC | O_DSYNC), mode);
}

int open(const char* path, int flags, ...) {
  static OpenFunction real;
  MODE_ARGUMENT(flags, mode)
  return OpenWithoutSync(&real, "open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static OpenFunction real;
  MODE_ARGUMENT(flags, mode)
  return OpenWithoutSync(&real, "open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static OpenAtFunction real;
  MODE_ARGUMENT(flags, mode)
  if (!real) real = (OpenAtFunction)dlsym(RTLD_NEXT, "openat");
  return real(dir, path, flags & ~(O_SYNC | O_DSYNC), mode);
}
