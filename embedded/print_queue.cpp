/*
 * Serves a client's stored print-queue data: XML items made of pieces, single form fields and
 * fixed-size binary headers. Three fixture sections check their JSON and fill one table each, and
 * three read functions answer from those tables by family and client number. Pieces and repeated
 * field values carry a sequence number that keeps them in the order given. XML pieces are
 * rewritten by PrintQueueGeneratorText on their way out. AuditCalcedMemo stands apart and turns a
 * result kind and an amount into a line of text.
 */
#include "host/print_queue.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "database.h"
#include "fixture.h"
#include "host_session.h"
#include "platform/text.h"
#include "print_queue_store.h"

namespace kxhost::print_queue {

// Called before each load and each read, so a data folder without these tables behaves like one
// with empty tables. Items and fields have seq in their key and may hold several rows for one
// name, while there is one header per client and kind.
void EnsureTables(sqlite3* db) {
  kxhost::Exec(db,
               "CREATE TABLE IF NOT EXISTS print_queue_items ("
               "  family_id INTEGER NOT NULL,"
               "  client_id INTEGER NOT NULL,"
               "  file      TEXT NOT NULL,"
               "  item      TEXT NOT NULL,"
               "  seq       INTEGER NOT NULL,"
               "  text      TEXT NOT NULL,"
               "  PRIMARY KEY (family_id, client_id, file, item, seq));"
               "CREATE TABLE IF NOT EXISTS print_queue_fields ("
               "  family_id INTEGER NOT NULL,"
               "  client_id INTEGER NOT NULL,"
               "  form      TEXT NOT NULL,"
               "  field     INTEGER NOT NULL,"
               "  seq       INTEGER NOT NULL,"
               "  value     TEXT NOT NULL,"
               "  PRIMARY KEY (family_id, client_id, form, field, seq));"
               "CREATE TABLE IF NOT EXISTS print_queue_headers ("
               "  family_id INTEGER NOT NULL,"
               "  client_id INTEGER NOT NULL,"
               "  kind      INTEGER NOT NULL,"
               "  data      BLOB NOT NULL,"
               "  PRIMARY KEY (family_id, client_id, kind))");
}

}  // namespace kxhost::print_queue

namespace {

using Json = nlohmann::ordered_json;

void SetErr(int* error, int value) {
  if (error) *error = value;
}

// Writes the low byte first, so 0x0102 is stored as 02 01. The caller must make sure that both
// bytes lie inside `bytes`.
void PutU16(std::string& bytes, std::size_t offset, uint32_t v) {
  bytes[offset] = static_cast<char>(v & 0xff);
  bytes[offset + 1] = static_cast<char>((v >> 8) & 0xff);
}

// Low half first, which makes all four bytes run from lowest to highest: 12345 is 0x3039 and is
// stored as 39 30 00 00.
void PutU32(std::string& bytes, std::size_t offset, uint32_t v) {
  PutU16(bytes, offset, v & 0xffff);
  PutU16(bytes, offset + 2, v >> 16);
}

// ---- fixture sections ----------------------------------------------------------------------------

bool Fail(std::string* error, const std::string& path, const std::string& why) {
  // An empty path leaves only the reason, and a leading dot is dropped. The result is false in
  // every case, so checks can end with a plain return of this call.
  const std::string where = !path.empty() && path[0] == '.' ? path.substr(1) : path;
  *error = where.empty() ? why : where + ": " + why;
  return false;
}

// Returns the first member name that is not in `known`, or null when all are. The text belongs to
// `object` and is good only while that object lives.
const char* UnknownKey(const Json& object, std::initializer_list<const char*> known) {
  for (const auto& [key, value] : object.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) return key.c_str();
  }
  return nullptr;
}

// Parses a client fixture section that holds a list of `what` and makes the tables ready for its
// entries. False with *error set when the section is not a list.
bool ParseList(const std::string& text, const char* what, Json* list, std::string* error) {
  *list = Json::parse(text);
  // The loader names the section itself; messages here name the place inside it.
  if (!list->is_array()) return Fail(error, "", std::string("expected a list of ") + what);
  // Has to come before the callers prepare their statements, because preparing one against a
  // missing table fails.
  kxhost::print_queue::EnsureTables(kxhost::CurrentDatabase());
  return true;
}

// Checks entry `i` of a section's list: an object holding none but the `known` members. *place names
// the entry in messages. False with *error set otherwise.
bool CheckEntry(const Json& entry, std::size_t i, std::initializer_list<const char*> known, std::string* place,
                std::string* error) {
  *place = "[" + std::to_string(i) + "]";
  if (!entry.is_object()) return Fail(error, *place, "expected an object");
  // The third entry with a stray member "colour" is reported as "[2].colour: unknown member", so
  // misspelled names are not silently ignored.
  if (const char* key = UnknownKey(entry, known)) return Fail(error, *place + "." + key, "unknown member");
  return true;
}

// Whether member `key` of `entry` is a text that is not empty.
bool IsName(const Json& entry, const char* key) {
  // The type is tested before the value is read, since reading a number or a list as a text would
  // throw.
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() && !it->get<std::string>().empty();
}

// "printQueue": [{"file": "kx1wef24", "item": "T1", "xml": "<T1>...</T1>" | ["piece", ...]}, ...]
// Items given twice (same file and item) add their pieces after the earlier ones.
bool ApplyPrintQueue(long familyId, long clientId, const std::string& text, const std::string& /*where*/,
                     std::string* error) {
  Json list;
  if (!ParseList(text, "items", &list, error)) return false;
  sqlite3* db = kxhost::CurrentDatabase();
  // The next free place for an item. With pieces 1 and 2 already stored it gives 3, and for an
  // item not seen before it gives 1.
  kxhost::Statement next(db,
                         "SELECT COALESCE(MAX(seq), 0) + 1 FROM print_queue_items "
                         "WHERE family_id = ?1 AND client_id = ?2 AND file = ?3 AND item = ?4");
  kxhost::Statement insert(db,
                           "INSERT INTO print_queue_items (family_id, client_id, file, item, seq, text) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    std::string p;
    if (!CheckEntry(item, i, {"file", "item", "xml"}, &p, error)) return false;
    if (!IsName(item, "file")) return Fail(error, p + ".file", "expected the mapping file's name");
    if (!IsName(item, "item")) return Fail(error, p + ".item", "expected the item's name");
    // All pieces of an entry are checked and collected before the first one is inserted, so an
    // entry with a bad piece adds none of its pieces.
    std::vector<std::string> pieces;
    // `item` is const, and the library does not allow [] with a missing key on a const object, so
    // presence is tested first.
    if (!item.contains("xml")) return Fail(error, p + ".xml", "missing");
    if (item["xml"].is_string()) {
      pieces.push_back(kxhost::FixtureHostText(item["xml"].get<std::string>()));
    } else if (item["xml"].is_array()) {
      for (const auto& piece : item["xml"]) {
        if (!piece.is_string()) return Fail(error, p + ".xml", "expected a text or a list of texts");
        pieces.push_back(kxhost::FixtureHostText(piece.get<std::string>()));
      }
    } else {
      return Fail(error, p + ".xml", "expected a text or a list of texts");
    }
    const std::string file = item["file"].get<std::string>();
    const std::string name = item["item"].get<std::string>();
    next.Reset();
    next.Bind(1, familyId).Bind(2, clientId).Bind(3, file).Bind(4, name);
    next.Step();
    // Asked once per entry and then counted up, so the pieces of a list are numbered in a row. An
    // empty list inserts nothing.
    int64_t seq = next.ColumnInt(0);
    for (const std::string& piece : pieces) {
      insert.Reset();
      insert.Bind(1, familyId).Bind(2, clientId).Bind(3, file).Bind(4, name).Bind(5, seq++).Bind(6, piece).Run();
    }
  }
  return true;
}

// "printQueueHeaders": [{"kind": 30, "description": "...", "resultKind": 1, "amountCents": 12345}
//                       | {"kind": 30, "hex": "..."}]
bool ApplyPrintQueueHeaders(long familyId, long clientId, const std::string& text, const std::string& /*where*/,
                            std::string* error) {
  Json list;
  if (!ParseList(text, "headers", &list, error)) return false;
  // A header given again for the same kind replaces the earlier one, unlike items and fields,
  // which accumulate.
  kxhost::Statement insert(kxhost::CurrentDatabase(),
                           "INSERT OR REPLACE INTO print_queue_headers (family_id, client_id, kind, data) "
                           "VALUES (?1, ?2, ?3, ?4)");
  namespace h = print_queue_header;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& header = list[i];
    std::string p;
    if (!CheckEntry(header, i, {"kind", "description", "resultKind", "amountCents", "hex"}, &p, error)) return false;
    if (!header.contains("kind") || !header["kind"].is_number_integer())
      return Fail(error, p + ".kind", "expected an integer");
    // Starts as all zero bytes, so fields left out of the entry are zero in the stored header.
    std::string bytes(h::kSize, '\0');
    if (header.contains("hex")) {
      // With "hex" the entry may hold only "kind" beside it, which makes exactly two members;
      // mixing both ways of writing a header is refused.
      if (header.size() != 2) return Fail(error, p, "give either \"hex\" or the header's fields");
      if (!header["hex"].is_string()) return Fail(error, p + ".hex", "expected hexadecimal digits");
      std::string digits;
      for (char c : header["hex"].get<std::string>()) {
        // Blanks, tabs and line feeds may be used to group the digits and do not count towards the
        // length.
        if (c == ' ' || c == '\n' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Fail(error, p + ".hex", "not a hexadecimal digit");
        digits.push_back(c);
      }
      if (digits.size() != 2 * h::kSize) return Fail(error, p + ".hex", "a header has exactly 100 bytes");
      // Two digits make one byte, the high half first: "1e0a" gives 0x1e and 0x0a. The digits were
      // checked above, so std::stoi cannot fail here.
      for (std::size_t b = 0; b < h::kSize; ++b)
        bytes[b] = static_cast<char>(std::stoi(digits.substr(2 * b, 2), nullptr, 16));
    } else {
      if (header.contains("description")) {
        if (!header["description"].is_string()) return Fail(error, p + ".description", "expected a text");
        const std::string d = kxhost::FixtureHostText(header["description"].get<std::string>());
        // The text must be shorter than its field, so at least one of the zero bytes stays behind
        // it as the terminator.
        if (d.size() >= h::kDescriptionSize) return Fail(error, p + ".description", "at most 39 characters");
        std::memcpy(&bytes[h::kDescriptionOffset], d.data(), d.size());
      }
      if (header.contains("resultKind")) {
        const Json& v = header["resultKind"];
        // Checked as a 64-bit number first, because the cast below would otherwise cut a value
        // such as 65536 down to 0 without notice.
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 0xffff)
          return Fail(error, p + ".resultKind", "expected an integer from 0 to 65535");
        PutU16(bytes, h::kResultKindOffset, static_cast<uint32_t>(v.get<int64_t>()));
      }
      if (header.contains("amountCents")) {
        const Json& v = header["amountCents"];
        // The full unsigned 32-bit range is allowed, and the test comes before the narrowing for
        // the same reason as above.
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 0xffffffffLL)
          return Fail(error, p + ".amountCents", "expected an integer from 0 to 4294967295");
        PutU32(bytes, h::kAmountOffset, static_cast<uint32_t>(v.get<int64_t>()));
      }
    }
    insert.Reset();
    insert.Bind(1, familyId).Bind(2, clientId).Bind(3, header["kind"].get<int64_t>());
    // Bound as a blob with its length because the header contains zero bytes, which would end it
    // early if it were treated as a C string.
    insert.BindBlob(4, bytes.data(), bytes.size()).Run();
  }
  return true;
}

// "printQueueFields": [{"form": "R13", "field": 3001, "value": "15-03-2024"}, ...]; a field given again
// adds a further value after the earlier ones.
bool ApplyPrintQueueFields(long familyId, long clientId, const std::string& text, const std::string& /*where*/,
                           std::string* error) {
  Json list;
  if (!ParseList(text, "fields", &list, error)) return false;
  sqlite3* db = kxhost::CurrentDatabase();
  // Values of one field are numbered like the pieces of an item: the first gets 1, a repeat gets
  // 2, and GetFieldFromPrintQFirst returns the lowest.
  kxhost::Statement next(db,
                         "SELECT COALESCE(MAX(seq), 0) + 1 FROM print_queue_fields "
                         "WHERE family_id = ?1 AND client_id = ?2 AND form = ?3 AND field = ?4");
  kxhost::Statement insert(db,
                           "INSERT INTO print_queue_fields (family_id, client_id, form, field, seq, value) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    std::string p;
    if (!CheckEntry(item, i, {"form", "field", "value"}, &p, error)) return false;
    if (!IsName(item, "form")) return Fail(error, p + ".form", "expected the form's name");
    if (!item.contains("field") || !item["field"].is_number_integer())
      return Fail(error, p + ".field", "expected the field's number");
    std::string value;
    // An integer is stored as its decimal text, so 7 and "7" give the same row.
    if (item.contains("value") && item["value"].is_string()) value = kxhost::FixtureHostText(item["value"].get<std::string>());
    else if (item.contains("value") && item["value"].is_number_integer()) value = std::to_string(item["value"].get<int64_t>());
    else return Fail(error, p + ".value", "expected a text or an integer");
    const std::string form = item["form"].get<std::string>();
    const int64_t field = item["field"].get<int64_t>();
    next.Reset();
    next.Bind(1, familyId).Bind(2, clientId).Bind(3, form).BindInt64(4, field);
    next.Step();
    const int64_t seq = next.ColumnInt(0);
    insert.Reset();
    insert.Bind(1, familyId).Bind(2, clientId).Bind(3, form).BindInt64(4, field).BindInt64(5, seq).Bind(6, value).Run();
  }
  return true;
}

// Initialising these three constants registers the sections with the fixture loader; nothing reads
// their values.
[[maybe_unused]] const bool kFieldsRegistered =
    kxhost::RegisterClientFixtureSection("printQueueFields", ApplyPrintQueueFields);
[[maybe_unused]] const bool kPrintQueueRegistered =
    kxhost::RegisterClientFixtureSection("printQueue", ApplyPrintQueue);
[[maybe_unused]] const bool kHeadersRegistered =
    kxhost::RegisterClientFixtureSection("printQueueHeaders", ApplyPrintQueueHeaders);

}  // namespace

// Rewrites stored XML text as plain ASCII in one pass. The five named entities become numeric
// references, so "&amp;" turns into "&#38;", and each byte from 0x80 up becomes the reference of
// its Windows-1252 character, so 0xE9 turns into "&#233;". Any other '&', such as the start of a
// numeric reference, is copied as it stands. Output is not read again, so nothing is converted
// twice.
std::string PrintQueueGeneratorText(std::string_view stored) {
  static constexpr struct {
    std::string_view entity, reference;
  } kNamed[] = {{"&amp;", "&#38;"}, {"&lt;", "&#60;"}, {"&gt;", "&#62;"}, {"&quot;", "&#34;"}, {"&apos;", "&#39;"}};
  std::string out;
  out.reserve(stored.size() + stored.size() / 8);
  for (std::size_t at = 0; at < stored.size();) {
    // Taken as unsigned because a plain char may be negative from 0x80 up, and the comparison
    // below would then miss it.
    const unsigned char b = static_cast<unsigned char>(stored[at]);
    if (b >= 0x80) {
      out += "&#" + std::to_string(static_cast<unsigned long>(kx::platform::Windows1252Character(b))) + ";";
      ++at;
      continue;
    }
    bool named = false;
    if (b == '&') {
      for (const auto& n : kNamed) {
        if (stored.substr(at, n.entity.size()) == n.entity) {
          out += n.reference;
          at += n.entity.size();
          named = true;
          break;
        }
      }
    }
    if (!named) out.push_back(static_cast<char>(b)), ++at;
  }
  return out;
}

// Passes the pieces of one item to `append` in stored order, one call per piece, with `target`
// handed through untouched. Each text lives only until that call returns, so the routine must copy
// what it wants to keep. An item without pieces is not a failure: the result is true with
// KXG_NO_ITEM, and `append` is not called.
bool GenXmlFromPrintQueue(void* target, PQAppendRoutine append, long familyId, long clientId, int, int,
                          const char* mappingFile, const char* item, CBatchProgressDlg*, int* error) {
  if (!append || !mappingFile || !item) {
    SetErr(error, KXG_BAD_ARGUMENT);
    return false;
  }
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KXG_DB);
    return false;
  }
  std::vector<std::string> pieces;
  try {
    kxhost::print_queue::EnsureTables(db);
    kxhost::Statement q(db,
                        "SELECT text FROM print_queue_items WHERE family_id = ?1 AND client_id = ?2 "
                        "AND file = ?3 AND item = ?4 ORDER BY seq");
    q.Bind(1, familyId).Bind(2, clientId).Bind(3, mappingFile).Bind(4, item);
    while (q.Step()) pieces.push_back(q.ColumnBlob(0));
  } catch (const kxhost::DbError&) {
    SetErr(error, KXG_DB);
    return false;
  }
  // The pieces are read whole before the first is handed out, so an append routine that calls back
  // into the host never meets an open statement.
  for (const std::string& piece : pieces) append(target, PrintQueueGeneratorText(piece).c_str());
  SetErr(error, pieces.empty() ? KXG_NO_ITEM : KXG_OK);
  return true;
}

// Copies the first stored value of a form field as text. Unlike GenXmlFromPrintQueue, it returns
// false when there is nothing to find. A value longer than the buffer is cut and still reported as
// KXG_OK.
bool GetFieldFromPrintQFirst(long familyId, long clientId, int, const char* form, int field, char* buffer,
                             std::size_t size, int* error) {
  if (buffer && size > 0) buffer[0] = '\0';
  if (!form || !buffer || size == 0) {
    SetErr(error, KXG_BAD_ARGUMENT);
    return false;
  }
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KXG_DB);
    return false;
  }
  try {
    kxhost::print_queue::EnsureTables(db);
    kxhost::Statement q(db,
                        "SELECT value FROM print_queue_fields WHERE family_id = ?1 AND client_id = ?2 AND form = ?3 "
                        "AND field = ?4 ORDER BY seq LIMIT 1");
    q.Bind(1, familyId).Bind(2, clientId).Bind(3, form).Bind(4, field);
    if (!q.Step()) {
      SetErr(error, KXG_NO_ITEM);
      return false;
    }
    const std::string value = q.ColumnText(0);
    // Leaves one byte for the NUL: "15-03-2024" needs a size of 11, and a size of 8 yields
    // "15-03-2". Size 0 was refused above, so the subtraction cannot wrap.
    const std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  } catch (const kxhost::DbError&) {
    SetErr(error, KXG_DB);
    return false;
  }
  SetErr(error, KXG_OK);
  return true;
}

// Fills the first kSize bytes of the buffer with the header of the given kind; bytes beyond that
// are left alone. Once the buffer has passed both checks it is cleared, so a missing header or a
// database error leaves zeros there instead of old contents.
bool KXW_FLAT_GetPrintQueueHdr(long familyId, long clientId, int kind, void* buffer, std::size_t size, int* error) {
  if (!buffer) {
    SetErr(error, KXG_BAD_ARGUMENT);
    return false;
  }
  // Has to be checked before the buffer is cleared, since the clearing writes kSize bytes.
  if (size < print_queue_header::kSize) {
    SetErr(error, KXG_BUFFER_TOO_SMALL);
    return false;
  }
  std::memset(buffer, 0, print_queue_header::kSize);
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KXG_DB);
    return false;
  }
  try {
    kxhost::print_queue::EnsureTables(db);
    kxhost::Statement q(db, "SELECT data FROM print_queue_headers WHERE family_id = ?1 AND client_id = ?2 AND kind = ?3");
    q.Bind(1, familyId).Bind(2, clientId).Bind(3, kind);
    if (!q.Step()) {
      SetErr(error, KXG_NO_ITEM);
      return false;
    }
    const std::string data = q.ColumnBlob(0);
    // A stored blob that is too short leaves the rest of the header zero, and one that is too long
    // is cut, so the copy stays within the size checked above.
    std::memcpy(buffer, data.data(), data.size() < print_queue_header::kSize ? data.size() : print_queue_header::kSize);
  } catch (const kxhost::DbError&) {
    SetErr(error, KXG_DB);
    return false;
  }
  SetErr(error, KXG_OK);
  return true;
}

// Builds the memo text from the result kind, the amount and an optional note. Kinds other than 0,
// 1 and 2 are printed by number, so kind 7 with 250 cents gives "Result 7 2.50".
std::string AuditCalcedMemo(uint16_t resultKind, uint32_t amountCents, const char* note) {
  char text[64];
  // The amount is split with whole-number arithmetic, so no rounding comes in: 12345 gives 123 and
  // 45. Cents are printed with two digits, which makes 5 cents "0.05".
  const unsigned long units = amountCents / 100u;
  const unsigned cents = amountCents % 100u;
  switch (resultKind) {
    case 0: std::snprintf(text, sizeof text, "Nil return"); break;
    case 1: std::snprintf(text, sizeof text, "Refund %lu.%02u", units, cents); break;
    case 2: std::snprintf(text, sizeof text, "Balance owing %lu.%02u", units, cents); break;
    default: std::snprintf(text, sizeof text, "Result %u %lu.%02u", static_cast<unsigned>(resultKind), units, cents);
  }
  std::string memo = text;
  // The note is added to the string rather than to the fixed buffer, so its length is not limited
  // by the 64 characters. A null or empty note adds nothing, not even the blank.
  if (note && *note) memo += std::string(" ") + note;
  return memo;
}
