/* The whole job driven from C through kxhost.h and kxwefile.h only: open a data folder that the
 * sandbox answers for, load the fixture, run its batch, process what came back, read every client's
 * status bits, close; and the refusals a C caller meets on the way.
 * Arguments: DATA_FOLDER FIXTURE NOT_A_DATA_FOLDER BAD_FIXTURE. Exits 0 when every check holds. */
#include <kxhost.h>
#include <kxwefile.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int condition, const char* what, const char* detail) {
  if (!condition) {
    printf("FAIL: %s%s%s\n", what, detail && *detail ? ": " : "", detail ? detail : "");
    ++failures;
  }
}

struct Log {
  int lines;
  int accepted;
  int passwords;
};

static void take_line(const char* line, void* context) {
  struct Log* log = (struct Log*)context;
  ++log->lines;
  if (strstr(line, "accepted")) ++log->accepted;
  if (strstr(line, "demo-pw")) ++log->passwords;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  char error[512] = "";
  uint32_t word = 0;

  /* Nothing works before a folder is open, and the reason says so. */
  expect(kxhost_run_batch(1, NULL, NULL, error, sizeof error) == KXHOST_USAGE && strstr(error, "kxhost_open"),
         "a batch without an open folder", error);
  expect(kxhost_client_status(1, 11, &word) == KXHOST_USAGE, "a status without an open folder", NULL);
  /* A folder that is not a data folder is refused, and named. */
  expect(kxhost_open(argv[3], error, sizeof error) == KXHOST_CANNOT_OPEN && strstr(error, "not a data folder"),
         "opening a folder that is not a data folder", error);
  expect(kxhost_open(NULL, error, sizeof error) == KXHOST_USAGE, "opening no folder", error);

  /* A new data folder made from C opens like any other; a user code that does not fit is refused. */
  char made[1024];
  snprintf(made, sizeof made, "%s/made", argv[3]);
  expect(kxhost_create(made, 1, 2024, "TOOLONG", error, sizeof error) == KXHOST_USAGE, "a long user code", error);
  expect(kxhost_create(made, 1, 2024, "CDEV", error, sizeof error) == KXHOST_OK, "making a data folder", error);
  expect(kxhost_client_status(1, 11, &word) == KXHOST_NOT_FOUND, "a client of a new folder", NULL);
  kxhost_close();
  expect(kxhost_open(made, error, sizeof error) == KXHOST_OK, "reopening the new folder", error);

  expect(kxhost_open(argv[1], error, sizeof error) == KXHOST_OK, "opening the data folder", error);
  /* A malformed fixture is refused with its place, and nothing of it is applied. */
  expect(kxhost_load_fixture(argv[4], error, sizeof error) == KXHOST_CANNOT_OPEN && strstr(error, "line 1, column"),
         "a malformed fixture", error);
  expect(kxhost_client_status(1, 11, &word) == KXHOST_NOT_FOUND, "a client before the fixture", NULL);
  expect(kxhost_load_fixture(argv[2], error, sizeof error) == KXHOST_OK, "loading the fixture", error);
  expect(kxhost_run_batch(99, NULL, NULL, error, sizeof error) == KXHOST_NOT_FOUND && strstr(error, "no batch 99"),
         "an unknown batch", error);

  struct Log log = {0, 0, 0};
  expect(kxhost_run_batch(1, take_line, &log, error, sizeof error) == KXHOST_OK, "running batch 1", error);
  expect(log.lines > 0 && log.accepted == 3, "the batch's log names three acceptances", NULL);
  expect(log.passwords == 0, "a password in the log", NULL);
  struct Log acks = {0, 0, 0};
  expect(kxhost_process_acks(take_line, &acks, error, sizeof error) == KXHOST_OK, "processing acknowledgements",
         error);

  const long clients[3][2] = {{1, 11}, {2, 21}, {3, 31}};
  for (int i = 0; i < 3; ++i) {
    word = 0;
    expect(kxhost_client_status(clients[i][0], clients[i][1], &word) == KXHOST_OK, "reading a status word", NULL);
    expect(GetStatusBit(11, word) == 1 && GetStatusBit(9, word) == 0, "a client's federal return accepted", NULL);
  }
  expect(kxhost_client_status(1, 99, &word) == KXHOST_NOT_FOUND, "an unknown client's status", NULL);

  /* A cancel asked for before a run does not stop it. */
  kxhost_cancel();
  expect(kxhost_process_acks(NULL, NULL, error, sizeof error) == KXHOST_OK, "a run after an earlier cancel", error);

  kxhost_close();
  kxhost_close();
  expect(kxhost_client_status(1, 11, &word) == KXHOST_USAGE, "a status after closing", NULL);
  /* Reopened, the folder still holds what the batch recorded. */
  expect(kxhost_open(argv[1], error, sizeof error) == KXHOST_OK, "reopening", error);
  expect(kxhost_client_status(2, 21, &word) == KXHOST_OK && GetStatusBit(11, word) == 1, "accepted after reopening",
         NULL);
  kxhost_close();

  if (failures) {
    printf("%d failure(s)\n", failures);
    return 1;
  }
  printf("c host: ok\n");
  return 0;
}
