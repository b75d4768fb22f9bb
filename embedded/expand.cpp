/*
 * Copies a text to the caller's buffer and replaces each mark of the form
 * <~Efamily.client.keyword> with that client's value from the current database, escaped for XML.
 * The whole result is built in a string first and copied out only when it fits. A bad mark, an
 * unknown client or a database error therefore leaves the output buffer untouched and the reported
 * length 0.
 */
#include "host/expand.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "client_model.h"
#include "database.h"
#include "host_session.h"
#include "platform/xml.h"

namespace {

constexpr char kMarkStart[] = "<~E";
constexpr std::size_t kMarkStartLength = 3;
constexpr std::size_t kMaxNumberDigits = 10;

// Reads a decimal number of at most 10 digits at `at`; false when there is none or it is too long.
bool ReadNumber(const char* text, std::size_t end, std::size_t* at, long long* value) {
  std::size_t i = *at;
  long long v = 0;
  while (i < end && text[i] >= '0' && text[i] <= '9') {
    // An eleventh digit fails the read; ten digits give at most 9999999999, which a long long
    // holds without overflow.
    if (i - *at == kMaxNumberDigits) return false;
    v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == *at) return false;
  *at = i;
  *value = v;
  return true;
}


// The clients' values met so far in this expansion: a return names the same client many times.
class ClientValues {
 public:
  explicit ClientValues(sqlite3* db) : db_(db) {}
  // The value of the client's first entry of `keyword`; false when the client does not exist.
  bool Lookup(long familyId, long clientId, int keyword, std::string* value) {
    auto key = std::make_pair(familyId, clientId);
    auto found = clients_.find(key);
    if (found == clients_.end()) {
      if (!kxhost::model::ClientExists(db_, familyId, clientId)) return false;
      std::map<int, std::string> values;
      // emplace leaves an existing key alone, so the first entry loaded for a keyword wins over
      // later ones.
      for (const auto& e : kxhost::model::LoadEntries(db_, familyId, clientId)) values.emplace(e.keyword, e.ReadText());
      found = clients_.emplace(key, std::move(values)).first;
    }
    auto v = found->second.find(keyword);
    // A client without this keyword gives an empty text and still counts as found.
    value->clear();
    if (v != found->second.end()) *value = v->second;
    return true;
  }

 private:
  sqlite3* db_;
  std::map<std::pair<long, long>, std::map<int, std::string>> clients_;
};

}  // namespace

int ExpandTxBuffer(FamHandle, char, int, int, bool, const char* input, std::size_t inputLength, char* output,
                   std::size_t* outputLength) {
  if (!outputLength) return KXE_BAD_ARGUMENT;
  // The length is the buffer size on entry and the text length on return, so the size is saved
  // before it is zeroed.
  const std::size_t capacity = *outputLength;
  *outputLength = 0;
  if (!output || (!input && inputLength > 0)) return KXE_BAD_ARGUMENT;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return KXE_DB;
  std::string out;
  out.reserve(inputLength);
  try {
    ClientValues values(db);
    std::size_t at = 0;
    while (at < inputLength) {
      const char* next = static_cast<const char*>(
          inputLength - at >= kMarkStartLength ? memmem(input + at, inputLength - at, kMarkStart, kMarkStartLength)
                                               : nullptr);
      if (!next) {
        out.append(input + at, inputLength - at);
        break;
      }
      const std::size_t mark = static_cast<std::size_t>(next - input);
      out.append(input + at, mark - at);
      std::size_t i = mark + kMarkStartLength;
      long long familyId = 0, clientId = 0, keyword = 0;
      // The index is checked before each separator is read, so a mark cut off by the end of the
      // input is refused. <~E12.3.45> gives family 12, client 3, keyword 45; the last limit keeps
      // the cast to int exact.
      if (!ReadNumber(input, inputLength, &i, &familyId) || i >= inputLength || input[i++] != '.' ||
          !ReadNumber(input, inputLength, &i, &clientId) || i >= inputLength || input[i++] != '.' ||
          !ReadNumber(input, inputLength, &i, &keyword) || i >= inputLength || input[i++] != '>' ||
          keyword > 0x7fffffffLL)
        return KXE_BAD_MARK;
      std::string value;
      if (!values.Lookup(static_cast<long>(familyId), static_cast<long>(clientId), static_cast<int>(keyword), &value))
        return KXE_NO_CLIENT;
      out += kx::platform::EscapeXml(value);
      at = i;
    }
  } catch (const kxhost::DbError&) {
    return KXE_DB;
  }
  // The terminator needs one byte more than the text, and the returned length leaves it out.
  if (out.size() + 1 > capacity) return KXE_OUTPUT_TOO_SMALL;
  std::memcpy(output, out.data(), out.size());
  output[out.size()] = '\0';
  *outputLength = out.size();
  return KXE_OK;
}
