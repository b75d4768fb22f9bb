/*
 * kxhost: the embedded host's C entry set. With it a C program (or any language that calls C) does the
 * whole job that `kxefile` does on a data folder: make or open the folder, fill it from a fixture, run a
 * stored batch through the module, process what came back, read each client's status word, close.
 *
 * The library libkxembedded carries the module and the host together; it exports only the functions
 * below. Link it (and libkxwefile too, for the status-bit functions of kxwefile.h, which keep no
 * state). Calls run synchronously on the calling thread and must not overlap, as the module's own
 * entry points. One data folder is open at a time in a process.
 *
 * Every function returns one of the KXHOST_ codes, which mean what kxefile's exit codes mean. Where a
 * function takes `error` and `errorSize`, a failure's reason is written there, NUL-terminated within
 * errorSize (the buffer may be NULL). No function hands out memory for the caller to free, and none
 * keeps a pointer the caller passes beyond the call, except the log callback and its context, which a
 * batch or acknowledgement run calls until it returns.
 */
#ifndef KXHOST_H
#define KXHOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KXHOST_API __attribute__((visibility("default")))
#else
#define KXHOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KXHOST_OK = 0,          /* what was asked happened */
  KXHOST_CANNOT_OPEN = 1, /* the data folder, its setup or archive, or a file could not be had */
  KXHOST_USAGE = 2,       /* a wrong argument (a null or empty path, no folder open); nothing was done */
  KXHOST_CANCELLED = 3,   /* kxhost_cancel was called while the run went on */
  KXHOST_INCOMPLETE = 4,  /* it ran, but not everything was done (incoming files stay in E_IN) */
  KXHOST_NOT_FOUND = 6    /* no such batch or client; nothing was done */
};

/* A log line of a run, UTF-8, without its line end. */
typedef void (*kxhost_log_fn)(const char* line, void* context);

/* Creates a data folder (its folders, setup file, settings and database) for programKind (1
 * individuals, 2 corporations, 3 trusts, 4 partnerships), taxYear and userCode (1 to 4 characters),
 * unless one is there already, and opens it as kxhost_open does. */
KXHOST_API int kxhost_create(const char* folder, int programKind, int taxYear, const char* userCode, char* error,
                             size_t errorSize);

/* Opens an existing data folder and starts the module on it (InitEfileDLL with its setup file), as the
 * suite does at start-up. A folder that is not a data folder is refused and left untouched. A folder
 * opened before is closed first. */
KXHOST_API int kxhost_open(const char* folder, char* error, size_t errorSize);

/* Applies a fixture file (JSON, docs/fixtures.md) to the open folder, all of it or nothing. */
KXHOST_API int kxhost_load_fixture(const char* path, char* error, size_t errorSize);

/* Runs the stored batch `batch` (a fixture's "batches") through EfileTransmitBatch, the log going to
 * `log` (may be NULL). KXHOST_OK when the batch ran to its end: what each client's return came to is
 * in its status word (kxhost_client_status, GetStatusBit). KXHOST_NOT_FOUND for an unknown batch or a
 * batch naming an unknown client (nothing is sent), KXHOST_CANCELLED after kxhost_cancel,
 * KXHOST_CANNOT_OPEN when the batch could not start (its message box is in the log). */
KXHOST_API int kxhost_run_batch(int batch, kxhost_log_fn log, void* context, char* error, size_t errorSize);

/* Archives the sent files of E_OUT and processes every incoming file of E_IN, recording each answer on
 * its client, as the end of a batch does. KXHOST_INCOMPLETE when files stay (the log says why). */
KXHOST_API int kxhost_process_acks(kxhost_log_fn log, void* context, char* error, size_t errorSize);

/* The client's e-file status word (bit n is 0x80000000 >> n; GetStatusBit reads it). */
KXHOST_API int kxhost_client_status(long familyId, long clientId, uint32_t* word);

/* Asks the batch or acknowledgement run in progress to stop at its next cancel check. Safe to call from
 * a signal handler or another thread; a run that starts afterwards is not affected. */
KXHOST_API void kxhost_cancel(void);

/* Closes the data folder (committing what is pending). Harmless when none is open. */
KXHOST_API void kxhost_close(void);

#ifdef __cplusplus
}
#endif

#endif /* KXHOST_H */
