// What the Quebec transmitters share: the service addresses and identifiers of the Quebec mapping
// file, today's date as the client keywords hold it, the one-update writes to a client's keywords and
// the reading of the authority's message lists.
#pragma once

#include <cstddef>
#include <string>

#include "host/kwupdater.h"
#include "platform/xml.h"
#include "reports/transmitter_outcome.h"
#include "transport/soap_answer.h"  // CutSoapEnvelope, for the multipart answers

class CBatchProgressDlg;

namespace kx {

// The history group and the keyword that hold an acknowledgement number.
inline constexpr int kQuebecHistoryGroup = 12502;
inline constexpr int kQuebecReferenceKeyword = 12346;

// "kx<programKind>weq<yy>", yy the last two digits of the program year of the module's tax year.
std::string QuebecMappingName(int programKind);

// A variable of a mapping file, at most size - 1 characters; empty when the file or the variable is
// missing.
std::string QuebecMappingValue(const std::string& file, const char* variable, std::size_t size);

// Splits a service URL: the host is the text between "//" and the next "/", the path the rest from
// that "/" ("/" when there is none). False, with both untouched, for a URL without "//", with an empty
// host, or holding a blank or a control character (which would change the request's head).
bool SplitServiceUrl(const std::string& url, std::string* host, std::string* path);

// True when `text` can stand in a request header line (no line break or other control character).
bool FitsHeaderLine(const std::string& text);

// Today's local date as "DD-MM-YYYY".
std::string QuebecToday();

// Writes the client's keywords in one update through `fill(kwUpdater&)`. False when the client could
// not be opened for update or the update could not be committed; nothing is written then.
template <typename Fill>
bool UpdateQuebecClient(int programKind, int taxYear, long familyId, long clientId, Fill fill) {
  kwUpdater updater;
  if (!updater.StartClientUpdate(programKind, taxYear, familyId, clientId, 0, nullptr)) return false;
  fill(updater);
  return updater.CommitClientUpdate();
}

// Records an acknowledgement, which only the authority's `confirmation` (the acknowledgement number)
// makes: history group row `row` with today's date and the reference keyword with `text`. A client
// that cannot be written is reported in the log, so the user can record it by hand, and the batch is
// marked as not wholly recorded.
void RecordQuebecAcknowledgement(CBatchProgressDlg* window, long familyId, long clientId, int row,
                                 const Confirmation& confirmation, const std::string& text);

// Reads an authority's list of messages: for each child whose name holds "Message", its code
// ("CodeMessage", message 1540), severity ("Severite", message 1541) and the descriptions of the
// user's language ("MessageDescription" entries whose "CodeLangue" names the other language end
// there); each description is written to `keyword` as "<date> <code> - <severity> - <text>" and
// posted. Returns how many descriptions were recorded.
int ReadMessageList(CBatchProgressDlg* window, long familyId, long clientId, const platform::XmlNode& list,
                    int keyword);


}  // namespace kx
