// The one table of transmitter entry points that the routing calls. Every slot takes exactly what the
// routing hands a transmitter, in that order; what the routing does with the result is noted at the
// slot. A transmitter reports its own failures in the log (when it has a window) and sets *cancelFlag
// when it notices a cancel request.
//
// A slot whose transmitter is not part of this build holds a stand-in that posts "<service> is not
// available in this build" and reports failure; a transmitter without a window gives that text as its
// answer or error text instead, which the routing then shows or stores. Tests replace the whole table
// with recorders (ScopedTransmitters).
#pragma once

#include <string>
#include <vector>

class CBatchProgressDlg;

namespace kx {

using Text = const std::string&;

struct TransmitterTable {
  // Broadcast messages. beforeReturn: 0 standalone, 1 before a corporate pass. Result unused.
  bool (*broadcast)(CBatchProgressDlg* window, bool* cancelFlag, int beforeReturn, Text transmitterNumber,
                    Text password);
  // Authorisation requests (T1013): the summary name fields at bytes 98 and 68. Result unused.
  bool (*t1013)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, Text name98,
                Text name68, Text prepNumber, Text password);
  // Pre-authorised debit request. Result unused.
  bool (*pad)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, Text request,
              Text name98, Text name68, Text prepNumber, Text password);
  // Return filing. True = accepted; *answer is then the confirmation of a foreign-property form.
  bool (*craReturn)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int form,
                    Text document, Text clientName, Text number, Text password, std::string* answer);
  // Document submission of a foreign-property form's attachments: seven parallel lists of `count`
  // entries (prior filings first, with sent flag 1). Result unused.
  bool (*edoc)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int form,
               Text confirmation, Text prepNumber, Text password, Text keyword20030, Text filingDate,
               Text keyword20010, const std::vector<std::string>& paths,
               const std::vector<std::string>& supplements, const std::vector<std::string>& hexDigests,
               const std::vector<std::string>& base64Digests, const std::vector<int>& documentTypes,
               const std::vector<long long>& sizes, const std::vector<int>& sentFlags, int count);
  // NETFILE. *answer is written to the client's ".RESULT" file.
  bool (*netfile)(Text sin, Text birthDate, Text body, char language, int taxYear, bool firstTimeFiler,
                  Text keyword103, Text empty, Text keyword102, Text testCase, std::string* answer);
  // Corporate return; *confirmation receives the 8-character confirmation (empty when none).
  bool (*t2Return)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                   Text transmitterNumber, Text password, std::string* confirmation);
  // Corporate return attachments (up to 17). Result unused.
  bool (*t2Attachments)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                        Text transmitterNumber, Text password, Text confirmation,
                        const std::vector<std::string>& attachments);
  // Corporate return through the external submit program. Result unused.
  bool (*t2Submit)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, Text path, int mode);
  // Trust return (REST). True = success; a non-empty *answer is posted.
  // The window and the cancel flag come first so that a cancel ends the exchange in progress.
  bool (*t3Rest)(CBatchProgressDlg* window, bool* cancelFlag, int form, long familyId, long clientId, bool testMode,
                 bool certification, Text prepNumber, Text document, Text keyword102, Text keyword30011,
                 Text keyword30003, std::string* answer);
  // Quebec corporate return (CO-17). False ends the Quebec pass.
  bool (*quebecCorporate)(CBatchProgressDlg* window, bool* cancelFlag, long familyId);
  // Quebec TP-1. True leads on to the supporting documents.
  bool (*quebecTp1)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, Text path,
                    Text sin, Text clientName, Text prepNumber, Text password);
  // Supporting-document check. True = send; false with *error explaining why not.
  bool (*checkSupportingDocuments)(const std::vector<std::string>& files, std::string* error);
  // Supporting documents. Result unused.
  bool (*sendSupportingDocuments)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                                  Text prepNumber, Text password, Text sin, Text birthDate, Text testCase,
                                  const std::vector<std::string>& files, int resultKeyword, int requestCode);
  // MR-69 mandate. False = failure (message 1549).
  bool (*quebecMandate)(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                        Text prepNumber, Text password, Text caseNumber, Text mandateFile, Text supportingFile,
                        std::string* answer);
  // Alberta corporate return. False ends the Alberta pass.
  bool (*alberta)(CBatchProgressDlg* window, bool* cancelFlag, long familyId);
};

// The table as this build makes it: each transmitter that is part of the build in its slot, the
// stand-in in the others.
const TransmitterTable& BuiltInTransmitters();

// The table the routing calls; starts as the built-in one.
const TransmitterTable& Transmitters();

// Replaces the table in use for its lifetime and puts the previous one back when it ends (tests).
class ScopedTransmitters {
 public:
  explicit ScopedTransmitters(const TransmitterTable& table);
  ~ScopedTransmitters();
  ScopedTransmitters(const ScopedTransmitters&) = delete;
  ScopedTransmitters& operator=(const ScopedTransmitters&) = delete;

 private:
  TransmitterTable previous_;
};

}  // namespace kx
