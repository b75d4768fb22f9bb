/*
 * Fetches the authority's broadcast messages and shows them in the log. TransmitBroadcast sends
 * the request, has ReadBroadcastAnswer turn the parsed answer into lines without posting them,
 * then posts those lines, or the raw answer when no lines could be made. The result is false only
 * for a cancel found before sending in a standalone run; a failed exchange still gives true.
 */
#include "federal/broadcast.h"

#include <string_view>
#include <utility>

#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/progress.h"
#include "host/strings.h"
#include "transport/answer_text.h"
#include "transport/soap_exchange.h"
#include "transport/soap_namespaces.h"

namespace kx {
namespace {

using platform::XmlNode;

// Compared as text, so a priority of "1" does not count as urgent.
constexpr const char* kUrgentPriority = "01";

// In the order they are replaced; "&amp;" comes after the letters so that "&amp;eacute;" shows as
// the text "&eacute;" the notice meant.
constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
    {"&eacute;", "\xE9"}, {"&Eacute;", "\xC9"}, {"&agrave;", "\xE0"}, {"&egrave;", "\xE8"}, {"&amp;", "&"},
    {"&lt;", "<"},        {"&gt;", ">"},        {"&apos;", "'"},      {"&ccedil;", "\xE7"},
};

void PostRawAnswer(CBatchProgressDlg* window, const std::string& answer) {
  PostWrappedToLog(window, AnswerText(answer, nullptr), kLogWidth);
}

}  // namespace

std::string BuildBroadcastRequest() {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap-env:Envelope xmlns:soap-env=\"";
  text += kSoap11Namespace;
  text += "\"><soap-env:Body><tgif:getBroadcastMessages xmlns:tgif=\"";
  // The setting stands inside a quoted attribute, where a bare quote or ampersand would break the
  // envelope.
  text += platform::EscapeXml(SettingText("CraNamespaceBase"));
  text += "/xmlns/tgif\" /></soap-env:Body></soap-env:Envelope>";
  return text;
}

std::string ReplaceBroadcastEntities(std::string text) {
  for (const auto& [entity, replacement] : kEntities) {
    // The search goes on behind the replacement, so the "&" put in for "&amp;" is not matched
    // again: "&amp;amp;" ends as "&amp;".
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + replacement.size())) {
      text.replace(at, entity.size(), replacement);
    }
  }
  return text;
}

std::optional<AnswerLines> ReadBroadcastAnswer(const platform::XmlDocument& document, char language,
                                               bool beforeReturn) {
  const std::vector<XmlNode> matches = document.GetElementsByTagName("tgif:BroadcastMessagesResponse");
  // No response element, or more than one, gives no list, and the caller then posts the raw
  // answer. A single response without children gives an empty list instead, which posts nothing.
  if (matches.size() != 1) return std::nullopt;
  // Every language other than 'F' gets the English text.
  const char* textName = language == 'F' ? "tgif:FrenchMessageText" : "tgif:EnglishMessageText";
  AnswerLines lines;
  for (XmlNode child = matches[0].FirstChild(); child; child = child.NextSibling()) {
    std::string text;
    std::string priority;
    if (child.NodeName() == "tgif:BroadcastMessage") {
      for (XmlNode part = child.FirstChild(); part; part = part.NextSibling()) {
        const std::string name = part.NodeName();
        if (name == textName) {
          text = part.Text();
        } else if (name == "tgif:MessagePriority") {
          priority = part.Text();
        }
      }
    }
    lines.push_back({""});
    // Before a return only urgent notices pass: priority "02" is left out then, but shown in a
    // standalone run.
    if (priority == kUrgentPriority || !beforeReturn) {
      // The notice arrives in UTF-8 and goes to the log in Windows-1252; its HTML letter names are
      // replaced after the conversion, which passes them through as they are.
      std::string notice;
      const std::string held = AnswerText(text, &notice);
      if (!notice.empty()) lines.push_back({notice, true});
      lines.push_back({ReplaceBroadcastEntities(held), true});
    }
  }
  return lines;
}

bool TransmitBroadcast(CBatchProgressDlg* window, bool* cancelFlag, int beforeReturn, const std::string& /*number*/,
                       const std::string& password) {
  const bool standalone = beforeReturn == 0;
  ExchangeInput input;
  input.profile = &Profile(Service::Broadcast);
  input.window = window;
  input.cancelFlag = cancelFlag;
  input.localTest = IsLocalTestCode(password);
  input.secrets = {password};
  // Only the window's cancel flag is read before the request; the window pumps its messages later.
  input.pumpBeforeSend = false;
  Exchange exchange(std::move(input));
  if (!exchange.Open()) return true;
  // Only a standalone run asks about a cancel here, and this is the one exit that returns false.
  if (standalone && !exchange.CheckCancel()) return false;

  const ExchangeResult& result = exchange.Send(BuildBroadcastRequest());
  if (result.status == ExchangeStatus::Cancelled) return true;
  if (result.status != ExchangeStatus::Completed) return true;
  std::optional<AnswerLines> lines;
  if (result.parsed && result.document) {
    // The lines are posted only after the reader has finished, so an exception midway leaves no
    // half-shown notices in the log, just the reported failure.
    try {
      lines = ReadBroadcastAnswer(*result.document, Context().language, !standalone);
    } catch (...) {
      exchange.ReportFailure();
      return true;
    }
  }
  // Tests whether a list was made, not whether it holds lines, so an empty list does not bring up
  // the raw answer.
  if (lines) {
    PostAnswerLines(window, *lines);
  } else {
    PostRawAnswer(window, result.answer);
  }
  // The closing lines belong to a standalone run; before a return the log goes on without them.
  if (window && standalone) {
    window->PostToLog("");
    window->PostToLog(FormatHostMessage(312));
  }
  return true;
}

}  // namespace kx
