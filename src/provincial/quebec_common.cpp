/*
 * Supplies the pieces that Quebec exchanges share: mapping-file lookups, service address checks,
 * and the recording of answers. A mapping name built from the program kind and year can be handed
 * to the value reader, and an address can be split into the host and path of a request. Answer
 * messages are walked element by element, posted to the progress window and stored as keywords for
 * the client. The program kind, tax year and language come from the shared module context, so that
 * context must be set up before the naming and recording functions run.
 */
#include "provincial/quebec_common.h"

#include <cstdio>
#include <vector>

#include "documents/code_tables.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "host/mapping.h"
#include "host/progress.h"
#include "host/setup_io.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "reports/transmitter_outcome.h"

namespace kx {
namespace {

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

void Post(CBatchProgressDlg* window, const std::string& text) {
  if (window) window->PostToLog(text);
}

}  // namespace

std::string QuebecMappingName(int programKind) {
  const ModuleContext& context = Context();
  char name[32];
  // The year is cut to two digits: kind 3 with a program year of 2023 gives "kx3weq23".
  std::snprintf(name, sizeof name, "kx%dweq%02d", programKind,
                GetProgramYear(context.taxYear, programKind) % 100);
  return name;
}

std::string QuebecMappingValue(const std::string& file, const char* variable, std::size_t size) {
  // The extra byte lies beyond the size passed to the lookup, so the text stays terminated even
  // when a value fills all `size` characters. The zero fill makes the result empty if nothing is
  // written.
  std::vector<char> buffer(size + 1, '\0');
  int error = 0;
  GetMappingVariable_FileLevel(file.c_str(), variable, buffer.data(), static_cast<int>(size), &error);
  buffer[size] = '\0';
  return buffer.data();
}

bool FitsHeaderLine(const std::string& text) {
  // Reading bytes as unsigned lets accented characters (0x80 and up) pass; as signed values they
  // would be below 0x20. CR and LF are refused because they would end the header line early.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool SplitServiceUrl(const std::string& url, std::string* host, std::string* path) {
  const std::size_t slashes = url.find("//");
  if (slashes == std::string::npos) return false;
  const std::size_t start = slashes + 2;
  const std::size_t end = url.find('/', start);
  std::string h = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string p = end == std::string::npos ? "/" : url.substr(end);
  if (h.empty() || h.find(' ') != std::string::npos || p.find(' ') != std::string::npos || !FitsHeaderLine(h) ||
      !FitsHeaderLine(p))
    return false;
  *host = std::move(h);
  *path = std::move(p);
  return true;
}

std::string QuebecToday() { return platform::FormatLocalNow("%d-%m-%Y"); }

void RecordQuebecAcknowledgement(CBatchProgressDlg* window, long familyId, long clientId, int row,
                                 const Confirmation& confirmation, const std::string& text) {
  const ModuleContext& context = Context();
  RecordConfirmationKeywords({window, context.programKind, context.taxYear, familyId, clientId, {}}, confirmation, row,
                             text);
}

// Returns the number of descriptions recorded, not of messages, so a message without a description
// adds nothing.
int ReadMessageList(CBatchProgressDlg* window, long familyId, long clientId, const platform::XmlNode& list,
                    int keyword) {
  const ModuleContext& context = Context();
  // The other language's descriptions are skipped.
  const char* otherLanguage = context.language == 'E' ? "Fr" : (context.language == 'F' ? "En" : nullptr);
  int recorded = 0;
  for (platform::XmlNode message = list.FirstChild(); !message.IsNull(); message = message.NextSibling()) {
    // Substring matching also accepts names with a namespace prefix.
    if (!Contains(message.NodeName(), "Message")) continue;
    std::string code;
    std::string severity;
    for (platform::XmlNode part = message.FirstChild(); !part.IsNull(); part = part.NextSibling()) {
      const std::string name = part.NodeName();
      if (Contains(name, "CodeMessage")) {
        code = AnswerText(window, part.Text());
        Post(window, FormatHostMessage(1540, {code}));
      } else if (Contains(name, "Severite")) {
        severity = AnswerText(window, part.Text());
        Post(window, FormatHostMessage(1541, {severity}));
      } else if (Contains(name, "Description")) {
        for (platform::XmlNode entry = part.FirstChild(); !entry.IsNull(); entry = entry.NextSibling()) {
          if (!Contains(entry.NodeName(), "MessageDescription")) continue;
          for (platform::XmlNode item = entry.FirstChild(); !item.IsNull(); item = item.NextSibling()) {
            const std::string itemName = item.NodeName();
            if (Contains(itemName, "CodeLangue")) {
              // Leaves this entry only; the next one is still read. The language must precede the
              // description for the skip to work. For a context language other than E or F, every
              // entry is kept.
              if (otherLanguage && item.Text() == otherLanguage) break;
            } else if (Contains(itemName, "Description")) {
              // Read outside any failure handling by the supporting-document transaction: a character
              // Windows-1252 cannot hold is kept as '?' rather than ending the call.
              const std::string description = AnswerText(window, item.Text());
              // Code and severity are those read so far in this message, so they must come before
              // its descriptions: "05-03-2024 12 - E - text".
              const std::string value = QuebecToday() + " " + code + " - " + severity + " - " + description;
              RecordAnswerKeywords({window, context.programKind, context.taxYear, familyId, clientId, {}},
                                   {{false, keyword, 0, value}});
              ++recorded;
              PostWrappedToLog(window, description, kLogWidth);
            }
          }
        }
      }
    }
  }
  return recorded;
}

}  // namespace kx
