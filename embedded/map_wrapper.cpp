/*
 * Fills a stored template with a client's data and returns the result as an XML or JSON document.
 * The print-queue bytes held by CPrintQueueData are split into named fields, the template is read
 * from the mapping file for the program kind and year, and Map replaces each placeholder with a
 * parameter, a field or a paragraph fetched through the data's reader. The two public mapping
 * calls share Map and differ only in how values are escaped. A failed call leaves its reason in
 * lastError_, which the next call clears.
 */
#include "host/map_wrapper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host/family_records.h"
#include "host/mapping.h"
#include "host/setup_io.h"
#include "mapping_store.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml.h"

namespace {

// Reads the lowest byte first, whatever the machine's own byte order: 64 01 00 00 gives 0x164, or
// 356. Each byte is widened before the shift so that the top one cannot run into the sign of an
// int.
uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A fixed-width text field: up to its first NUL, trailing blanks dropped.
std::string FixedText(const std::string& record, std::size_t offset, std::size_t width) {
  if (record.size() <= offset) return {};
  // A record that ends inside the field yields the part that is there, and strnlen copes with a
  // field that fills its whole width without a NUL.
  const std::size_t available = record.size() - offset < width ? record.size() - offset : width;
  std::string text(record.data() + offset, strnlen(record.data() + offset, available));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads lines of the form name=value from offset `from` to the end of the record. Only the first
// '=' separates, so "A=b=c" gives A the value "b=c"; lines without a name or without '=' are
// skipped. emplace keeps the value already present, so the first one given for a name wins, across
// records too.
void AddFields(const std::string& record, std::size_t from, std::map<std::string, std::string>* fields) {
  std::size_t at = from;
  while (at < record.size()) {
    std::size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) fields->emplace(line.substr(0, eq), line.substr(eq + 1));
    at = end + 1;
  }
}

// Splits the appended records of the print-queue data run and collects the fields. False when a
// record's stated length does not fit the data.
bool ParseData(const std::string& data, std::map<std::string, std::string>* fields) {
  namespace pq = print_queue_data;
  std::size_t at = 0;
  bool first = true;
  while (at < data.size()) {
    if (data.size() - at < pq::kHeaderSize) return false;
    const uint32_t length = GetU32(reinterpret_cast<const unsigned char*>(data.data() + at + pq::kLengthOffset));
    // The stated length includes the header, so demanding at least that much also makes each pass
    // move forward. Comparing with the bytes left, instead of adding to `at`, avoids overflow.
    if (length < pq::kHeaderSize || length > data.size() - at) return false;
    const std::string record = data.substr(at, length);
    if (first) {
      // Only the first record supplies these three. They go in before its name=value lines, so a
      // line with the same name cannot replace them.
      fields->emplace("FamilyName", FixedText(record, pq::kFamilyNameOffset, pq::kFamilyNameSize));
      fields->emplace("GivenName", FixedText(record, pq::kGivenNameOffset, pq::kGivenNameSize));
      fields->emplace("SIN", FixedText(record, pq::kSinOffset, pq::kSinSize));
      AddFields(record, pq::kFirstFieldsOffset, fields);
    } else {
      AddFields(record, pq::kOtherFieldsOffset, fields);
    }
    first = false;
    at += length;
  }
  return true;
}

void AppendEscaped(bool json, std::string& out, const std::string& value) {
  if (!json) {
    out += kx::platform::EscapeXml(value);
    return;
  }
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else out.push_back(c);
  }
}

// Takes plain digits only, with no sign or blank. At most nine digits are allowed, so the largest
// value, 999999999, fits an int.
bool ParseInt(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::atoi(text.c_str());
  return true;
}

// Asks the reader for a paragraph, passing the buffer size in `length` and getting the text's
// length back. If the call fails but reports a length that does not fit, such as 3000 for the
// first 1024 bytes, it is repeated once with 3001. A missing reader or any other failure gives an
// empty text, which leaves the placeholder blank rather than failing the document.
std::string ReadParagraph(CPrintQueueData& data, char section, int kind, int paragraph) {
  PQParagraphReader reader = data.Reader();
  if (!reader) return {};
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int length = static_cast<int>(buffer.size());
    if (reader(data.FamilyId(), data.ClientId(), section, kind, paragraph, 0, buffer.data(), &length)) {
      if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    if (length <= 0 || static_cast<std::size_t>(length) < buffer.size()) return {};
    buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
  return {};
}

}  // namespace

CPrintQueueData::CPrintQueueData(long familyId, long clientId, int, PQParagraphReader reader)
    : familyId_(familyId), clientId_(clientId), reader_(reader) {}

// The data is binary and may contain NUL bytes, so its length has to come from the caller. A null
// pointer empties it.
void CPrintQueueData::SetData(const char* data, std::size_t length) {
  if (data) data_.assign(data, length);
  else data_.clear();
}

MapWrapperCpp::MapWrapperCpp(const TaxContext_t& context) : context_(context) {}

bool MapWrapperCpp::MapPrintQueueDataToEfileXml(const TaxContext_t& context, const char* section,
                                                CPrintQueueData* data, const char* parameters, char* output,
                                                int* length) {
  return Map(false, context, section, data, parameters, output, length);
}

bool MapWrapperCpp::MapPrintQueueDataToEfileJson(const TaxContext_t& context, const char* section,
                                                 CPrintQueueData* data, const char* parameters, char* output,
                                                 int* length) {
  return Map(true, context, section, data, parameters, output, length);
}

// On entry *length is the size of `output`; on success it is the document's length without the
// closing NUL. When the buffer is too small it is the length needed, again without the NUL, and
// after other failures it is 0.
bool MapWrapperCpp::Map(bool json, const TaxContext_t& context, const char* section, CPrintQueueData* data,
                        const char* parameters, char* output, int* length) {
  lastError_.clear();
  if (!length) {
    lastError_ = "no length";
    return false;
  }
  const int capacity = *length;
  *length = 0;
  auto fail = [this](const std::string& why) {
    lastError_ = why;
    return false;
  };
  if (!section || !data || !output || capacity < 1) return fail("a null section, data or output");

  char file[32];
  // Program kind 1 with program year 2024 selects the file "kx1wef24".
  const int programYear = GetProgramYear(context.taxYear, context.programKind);
  std::snprintf(file, sizeof file, "kx%dwef%02d", static_cast<int>(context.programKind), programYear % 100);
  std::string tmpl;
  if (kxhost::ReadMappingText(file, section, &tmpl) != KXM_OK)
    return fail(std::string("no template ") + section + " in mapping file " + file);

  std::map<std::string, std::string> fields;
  if (!ParseData(data->Data(), &fields)) return fail("the print-queue data is damaged");

  kx::platform::XmlDocument params;
  const bool haveParams = parameters && *parameters;
  if (haveParams && !params.LoadXml(parameters)) return fail("the parameter document is not XML");
  // Parameters are attributes of the document's root element. Without a parameter document they
  // come out empty.
  auto param = [&](const std::string& name) -> std::string {
    if (!haveParams) return {};
    try {
      kx::platform::XmlNode root = params.DocumentElement();
      return root ? root.Attribute(name) : std::string();
    } catch (const kx::platform::ComError&) {
      return {};
    }
  };

  std::string out;
  std::size_t at = 0;
  // Copies literal text up to the next '$' and then decides what it means: "$$" gives one '$',
  // "${" opens a placeholder, and any other '$' stands for itself. `at` moves through the template
  // only, so a "${" inside an inserted value is not expanded.
  while (at < tmpl.size()) {
    const std::size_t dollar = tmpl.find('$', at);
    if (dollar == std::string::npos) {
      out.append(tmpl, at, std::string::npos);
      break;
    }
    out.append(tmpl, at, dollar - at);
    if (dollar + 1 < tmpl.size() && tmpl[dollar + 1] == '$') {
      out.push_back('$');
      at = dollar + 2;
      continue;
    }
    if (dollar + 1 >= tmpl.size() || tmpl[dollar + 1] != '{') {
      out.push_back('$');
      at = dollar + 1;
      continue;
    }
    const std::size_t close = tmpl.find('}', dollar + 2);
    if (close == std::string::npos) return fail("a placeholder is not closed");
    const std::string body = tmpl.substr(dollar + 2, close - dollar - 2);
    const std::size_t colon = body.find(':');
    const std::string kind = body.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : body.substr(colon + 1);
    if (kind == "param" && !arg.empty()) {
      AppendEscaped(json, out, param(arg));
    } else if (kind == "field" && !arg.empty()) {
      // A field the data does not contain leaves nothing in the document and is not an error.
      auto f = fields.find(arg);
      if (f != fields.end()) AppendEscaped(json, out, f->second);
    } else if (kind == "para") {
      // S:K:N
      const std::size_t c1 = arg.find(':');
      // The section is exactly one character, so the first colon must be at index 1. "A:2:15" has
      // colons at 1 and 3 and gives section A, kind 2 and number 15.
      const std::size_t c2 = c1 == std::string::npos ? std::string::npos : arg.find(':', c1 + 1);
      int paraKind = 0, number = 0;
      if (c1 != 1 || c2 == std::string::npos || !ParseInt(arg.substr(c1 + 1, c2 - c1 - 1), &paraKind) ||
          !ParseInt(arg.substr(c2 + 1), &number))
        return fail("a paragraph placeholder is not ${para:S:K:N}: ${" + body + "}");
      AppendEscaped(json, out, ReadParagraph(*data, arg[0], paraKind, number));
    } else {
      return fail("unknown placeholder ${" + body + "}");
    }
    at = close + 1;
  }
  // The template and the client's values are the host's Windows-1252 text; the document goes out on a
  // UTF-8 wire (the T3 service's JSON, a SOAP envelope), so it is converted here, once and whole.
  out = kx::platform::HostTextToUtf8(out);
  // Keeps the length and its closing NUL within an int.
  if (out.size() > 0x7ffffffe) return fail("the document is too long");
  // The NUL needs a byte too: a document of 100 bytes does not fit a capacity of 100, and the
  // caller needs 101.
  if (out.size() + 1 > static_cast<std::size_t>(capacity)) {
    *length = static_cast<int>(out.size());
    lastError_ = "the output buffer is too small";
    return false;
  }
  std::memcpy(output, out.data(), out.size());
  output[out.size()] = '\0';
  *length = static_cast<int>(out.size());
  return true;
}
