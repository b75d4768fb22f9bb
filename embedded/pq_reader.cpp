/*
 * Lets a caller walk through one client's entries by keyword, through an opaque handle. A handle
 * must first be obtained, then started for a client, which loads all of that client's entries into
 * memory; the First and Next calls search that copy and do not go back to the database. Both go
 * through Search, which shares one cursor per reader. Each call checks its handle against the set
 * of live readers, and releasing a handle takes it out of that set.
 */
#include "host/pq_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "client_model.h"
#include "database.h"
#include "host_session.h"

namespace {

struct PageReader {
  bool started = false;
  std::vector<kxhost::model::Entry> entries;
  // Index of the entry read last; Next searches after it. -1 before the first successful read.
  long cursor = -1;
};

// Handles given out and not yet released, so a stale or foreign pointer is refused, never followed.
std::set<PageReader*>& LiveReaders() {
  static std::set<PageReader*> live;
  return live;
}

// The pointer is only compared with the set's members, so a released or made-up handle is never
// dereferenced. Null is not in the set and is refused the same way.
PageReader* Find(PQPageRdrHandle handle) {
  auto* reader = static_cast<PageReader*>(handle);
  return LiveReaders().count(reader) ? reader : nullptr;
}

void SetErr(int* error, int value) {
  if (error) *error = value;
}

void CopyOut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool Search(PQPageRdrHandle handle, int keyword, long from, char* buffer, int size, int* error) {
  PageReader* reader = Find(handle);
  if (!reader) {
    SetErr(error, KXW_PQ_BAD_HANDLE);
    return false;
  }
  CopyOut(std::string(), buffer, size);
  if (!reader->started) {
    SetErr(error, KXW_PQ_NO_CLIENT);
    return false;
  }
  for (std::size_t i = static_cast<std::size_t>(std::max(from, 0L)); i < reader->entries.size(); ++i) {
    if (reader->entries[i].keyword != keyword) continue;
    // The cursor moves only on a match. A search that finds nothing leaves it where it was, so a
    // later Next for another keyword goes on from the last entry read.
    reader->cursor = static_cast<long>(i);
    CopyOut(reader->entries[i].ReadText(), buffer, size);
    SetErr(error, KXW_PQ_OK);
    return true;
  }
  SetErr(error, KXW_PQ_NOT_FOUND);
  return false;
}

}  // namespace

PQPageRdrHandle KXWFlat_GetPQPageRdrHandle() {
  auto* reader = new PageReader();
  LiveReaders().insert(reader);
  return reader;
}

bool KXWFlat_PQPageRdr_StartClient(PQPageRdrHandle handle, long familyId, long clientId, int, int* error) {
  PageReader* reader = Find(handle);
  if (!reader) {
    SetErr(error, KXW_PQ_BAD_HANDLE);
    return false;
  }
  *reader = PageReader();
  sqlite3* db = kxhost::CurrentDatabase();
  try {
    // The client is named by its family and client number; the year is the caller's context.
    if (!db || !kxhost::model::ClientExists(db, familyId, clientId)) {
      SetErr(error, KXW_PQ_NO_CLIENT);
      return false;
    }
    reader->entries = kxhost::model::LoadEntries(db, familyId, clientId);
  } catch (const kxhost::DbError&) {
    reader->entries.clear();
    SetErr(error, KXW_PQ_NO_CLIENT);
    return false;
  }
  // Set last: a start that fails leaves the reader refusing searches, even if it served another
  // client before.
  reader->started = true;
  SetErr(error, KXW_PQ_OK);
  return true;
}

bool KXWFlat_PQPageRdr_GetKeywordDataFirst(PQPageRdrHandle reader, int keyword, char* buffer, int size, int* error) {
  return Search(reader, keyword, 0, buffer, size, error);
}

bool KXWFlat_PQPageRdr_GetKeywordDataNext(PQPageRdrHandle handle, int keyword, char* buffer, int size, int* error) {
  PageReader* reader = Find(handle);
  // After a match at index 4 the search begins at 5, whatever keyword that match had. Before any
  // match the cursor is -1, which gives 0, so Next then acts like First.
  long from = reader ? reader->cursor + 1 : 0;
  return Search(handle, keyword, from, buffer, size, error);
}

void KXWFlat_ReleasePQPageRdrHandle(PQPageRdrHandle handle) {
  PageReader* reader = Find(handle);
  if (!reader) return;
  LiveReaders().erase(reader);
  delete reader;
}
