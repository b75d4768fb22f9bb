/* The floor of a durable filing: for each recorded request, only the work a return cannot go
 * without, and nothing else. scripts/bench runs it beside `kxefile transmit` on the same requests.
 *
 *   cc -O2 -o filing_floor bench/filing_floor.c -lcurl -lsqlite3
 *   filing_floor REQUESTS COUNT PORT CAFILE FOLDER
 *
 * REQUESTS holds the sandbox's recording of a batch ("0001.request" ...: request line, header lines,
 * body). FOLDER must not exist yet; the program makes it and leaves in it what a filing must leave
 * behind. For each of the first COUNT requests, in order:
 *   1. the submission counter, written in place through a descriptor opened with O_DSYNC, before the
 *      request leaves, so a number is never given out twice;
 *   2. the POST over TLS to 127.0.0.1:PORT, verified against CAFILE, its headers and body those
 *      recorded, on one libcurl handle, so every connection after the first resumes its TLS session;
 *   3. the answer written to a file of its own and fsync'ed;
 *   4. one SQLite commit recording the outcome (one row updated), synchronous = FULL, the rollback
 *      journal in TRUNCATE mode, so it stays in place and is emptied at each commit, and opened in
 *      place: a journal that exists is opened without being created, so its folder is not
 *      synchronised again at every commit (the module's connections do the same).
 * It prints "answers=COUNT" when every answer had status 200; anything else is an error (exit 1). */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct Request {
  char* target;
  struct curl_slist* headers;
  char* body;
  size_t bodySize;
};

struct Buffer {
  char* data;
  size_t size;
};

static void Fail(const char* what, const char* detail) {
  fprintf(stderr, "filing_floor: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

static char* ReadWhole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) Fail("cannot open", path);
  if (fseek(file, 0, SEEK_END) != 0) Fail("cannot read", path);
  long length = ftell(file);
  rewind(file);
  char* data = malloc((size_t)length + 1);
  if (!data || fread(data, 1, (size_t)length, file) != (size_t)length) Fail("cannot read", path);
  fclose(file);
  data[length] = '\0';
  *size = (size_t)length;
  return data;
}

/* The request line's target, the header lines but Host and Content-Length (libcurl writes its
 * own), and the body after the empty line. */
static void ParseRequest(const char* path, struct Request* request) {
  size_t size;
  char* raw = ReadWhole(path, &size);
  char* end = strstr(raw, "\r\n\r\n");
  if (!end) Fail("no end of head in", path);
  *end = '\0';
  request->body = end + 4;
  request->bodySize = size - (size_t)(request->body - raw);
  char* line = raw;
  char* next = strstr(line, "\r\n");
  if (next) *next = '\0';
  char* space = strchr(line, ' ');
  char* last = space ? strchr(space + 1, ' ') : NULL;
  if (!space || !last) Fail("no request line in", path);
  *last = '\0';
  request->target = space + 1;
  request->headers = curl_slist_append(NULL, "Expect:");
  while (next) {
    line = next + 2;
    next = strstr(line, "\r\n");
    if (next) *next = '\0';
    if (strncasecmp(line, "Host:", 5) == 0 || strncasecmp(line, "Content-Length:", 15) == 0) continue;
    request->headers = curl_slist_append(request->headers, line);
  }
}

static size_t Collect(char* data, size_t size, size_t count, void* user) {
  struct Buffer* buffer = user;
  size_t more = size * count;
  char* grown = realloc(buffer->data, buffer->size + more);
  if (!grown) return 0;
  memcpy(grown + buffer->size, data, more);
  buffer->data = grown;
  buffer->size += more;
  return more;
}

/* SQLite opens the journal of every transaction as a file it may create, and then synchronises its
 * folder; a journal already in place needs neither. */
static sqlite3_vfs* baseVfs;
static sqlite3_vfs inPlaceVfs;

static int OpenJournalInPlace(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  (void)vfs;
  struct stat st;
  if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE) && lstat(name, &st) == 0 &&
      S_ISREG(st.st_mode) &&
      baseVfs->xOpen(baseVfs, name, file, flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE), outFlags) == SQLITE_OK)
    return SQLITE_OK;
  return baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
}

static void Exec(sqlite3* db, const char* sql) {
  char* message = NULL;
  if (sqlite3_exec(db, sql, NULL, NULL, &message) != SQLITE_OK) Fail(sql, message);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: filing_floor REQUESTS COUNT PORT CAFILE FOLDER\n");
    return 2;
  }
  const char* requests = argv[1];
  const int count = atoi(argv[2]);
  const char* port = argv[3];
  const char* caFile = argv[4];
  const char* folder = argv[5];
  if (count <= 0) Fail("no requests to send", NULL);

  struct Request* all = calloc((size_t)count, sizeof *all);
  char path[4096];
  for (int i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/%04d.request", requests, i + 1);
    ParseRequest(path, &all[i]);
  }

  if (mkdir(folder, 0755) != 0) Fail("cannot make the folder", strerror(errno));
  snprintf(path, sizeof path, "%s/counter", folder);
  int counter = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_DSYNC, 0644);
  if (counter < 0) Fail("cannot open the counter", strerror(errno));

  snprintf(path, sizeof path, "%s/outcomes.db", folder);
  baseVfs = sqlite3_vfs_find(NULL);
  if (!baseVfs) Fail("SQLite has no file system layer", NULL);
  inPlaceVfs = *baseVfs;
  inPlaceVfs.pNext = NULL;
  inPlaceVfs.zName = "floor-in-place";
  inPlaceVfs.xOpen = OpenJournalInPlace;
  if (sqlite3_vfs_register(&inPlaceVfs, 0) != SQLITE_OK) Fail("cannot register the file system layer", NULL);
  sqlite3* db;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, inPlaceVfs.zName) != SQLITE_OK)
    Fail("cannot open the database", sqlite3_errmsg(db));
  Exec(db, "PRAGMA synchronous = FULL; PRAGMA journal_mode = TRUNCATE;");
  Exec(db, "CREATE TABLE outcomes (number INTEGER PRIMARY KEY, status INTEGER, answer_size INTEGER)");
  sqlite3_stmt* add;
  if (sqlite3_prepare_v2(db, "INSERT INTO outcomes (number) VALUES (?)", -1, &add, NULL) != SQLITE_OK)
    Fail("cannot prepare", sqlite3_errmsg(db));
  Exec(db, "BEGIN");
  for (int i = 0; i < count; ++i) {
    sqlite3_bind_int(add, 1, i + 1);
    if (sqlite3_step(add) != SQLITE_DONE) Fail("cannot add a return", sqlite3_errmsg(db));
    sqlite3_reset(add);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(add);
  sqlite3_stmt* record;
  if (sqlite3_prepare_v2(db, "UPDATE outcomes SET status = ?, answer_size = ? WHERE number = ?", -1, &record,
                         NULL) != SQLITE_OK)
    Fail("cannot prepare", sqlite3_errmsg(db));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!curl) Fail("cannot start libcurl", NULL);
  struct Buffer answer = {NULL, 0};
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  char url[4096];
  for (int i = 0; i < count; ++i) {
    const long number = i + 1;
    if (pwrite(counter, &number, sizeof number, 0) != (ssize_t)sizeof number) Fail("cannot write the counter", strerror(errno));

    snprintf(url, sizeof url, "https://127.0.0.1:%s%s", port, all[i].target);
    answer.size = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, all[i].headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, all[i].body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)all[i].bodySize);
    CURLcode sent = curl_easy_perform(curl);
    if (sent != CURLE_OK) Fail("the request failed", curl_easy_strerror(sent));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) Fail("an answer was not 200", url);

    snprintf(path, sizeof path, "%s/%04ld.answer", folder, number);
    int file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || write(file, answer.data, answer.size) != (ssize_t)answer.size || fsync(file) != 0)
      Fail("cannot write the answer", strerror(errno));
    close(file);

    sqlite3_bind_int64(record, 1, status);
    sqlite3_bind_int64(record, 2, (sqlite3_int64)answer.size);
    sqlite3_bind_int64(record, 3, number);
    if (sqlite3_step(record) != SQLITE_DONE) Fail("cannot record the outcome", sqlite3_errmsg(db));
    sqlite3_reset(record);
  }

  curl_easy_cleanup(curl);
  curl_global_cleanup();
  sqlite3_finalize(record);
  sqlite3_close(db);
  close(counter);
  printf("answers=%d\n", count);
  return 0;
}
