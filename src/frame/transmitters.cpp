#include "frame/transmitters.h"

#include "federal/cra_return.h"
#include "provincial/quebec_mandate.h"
#include "provincial/quebec_supporting.h"
#include "provincial/quebec_tp1.h"

#include "host/progress.h"

namespace kx {
namespace {

// The stand-ins: a service that is not part of this build says so in the log and reports failure,
// so a batch never counts a client as filed that nothing was sent for.
std::string NotAvailable(const char* service) { return std::string(service) + " is not available in this build"; }

bool Report(CBatchProgressDlg* window, const char* service) {
  if (window) window->PostToLog(NotAvailable(service));
  return false;
}

bool Answer(std::string* answer, const char* service) {
  if (answer) *answer = NotAvailable(service);
  return false;
}

bool NoBroadcast(CBatchProgressDlg* w, bool*, int, Text, Text) { return Report(w, "The broadcast-message service"); }

bool NoT1013(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, Text) {
  return Report(w, "The authorisation-request service (T1013)");
}

bool NoPad(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, Text, Text) {
  return Report(w, "The pre-authorised debit service");
}


bool NoEDoc(CBatchProgressDlg* w, bool*, long, long, int, Text, Text, Text, Text, Text, Text,
            const std::vector<std::string>&, const std::vector<std::string>&, const std::vector<std::string>&,
            const std::vector<std::string>&, const std::vector<int>&, const std::vector<long long>&,
            const std::vector<int>&, int) {
  return Report(w, "The document-submission service (EDoc)");
}

bool NoNetfile(Text, Text, Text, char, int, bool, Text, Text, Text, Text, std::string* answer) {
  return Answer(answer, "The NETFILE service");
}

bool NoT2Return(CBatchProgressDlg* w, bool*, long, long, Text, Text, std::string*) {
  return Report(w, "The T2 return-filing service");
}

bool NoT2Attachments(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, const std::vector<std::string>&) {
  return Report(w, "The T2 attachment service");
}

bool NoT2Submit(CBatchProgressDlg* w, bool*, long, long, Text, int) {
  return Report(w, "The T2 external submit program");
}

bool NoT3Rest(int, long, long, bool, bool, Text, Text, Text, Text, Text, std::string* answer) {
  return Answer(answer, "The T3 filing service");
}

bool NoQuebecCorporate(CBatchProgressDlg* w, bool*, long) { return Report(w, "The Quebec CO-17 service"); }

bool NoAlberta(CBatchProgressDlg* w, bool*, long) { return Report(w, "The Alberta filing service"); }

// Each transmitter's issue puts its entry point into its slot here.
const TransmitterTable kBuiltIn = {
    .broadcast = NoBroadcast,
    .t1013 = NoT1013,
    .pad = NoPad,
    .craReturn = TransmitCraReturn,
    .edoc = NoEDoc,
    .netfile = NoNetfile,
    .t2Return = NoT2Return,
    .t2Attachments = NoT2Attachments,
    .t2Submit = NoT2Submit,
    .t3Rest = NoT3Rest,
    .quebecCorporate = NoQuebecCorporate,
    .quebecTp1 = TransmitQuebecTp1,
    .checkSupportingDocuments = CheckSupportingDocuments,
    .sendSupportingDocuments = SendSupportingDocuments,
    .quebecMandate = TransmitQuebecMandate,
    .alberta = NoAlberta,
};

TransmitterTable& InUse() {
  static TransmitterTable table = kBuiltIn;
  return table;
}

}  // namespace

const TransmitterTable& BuiltInTransmitters() { return kBuiltIn; }

const TransmitterTable& Transmitters() { return InUse(); }

ScopedTransmitters::ScopedTransmitters(const TransmitterTable& table) : previous_(InUse()) { InUse() = table; }

ScopedTransmitters::~ScopedTransmitters() { InUse() = previous_; }

}  // namespace kx
