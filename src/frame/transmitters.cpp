#include "frame/transmitters.h"

#include "federal/cra_return.h"
#include "federal/t2_submit.h"
#include "federal/t3_rest.h"
#include "provincial/alberta_return.h"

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


bool NoQuebecCorporate(CBatchProgressDlg* w, bool*, long) { return Report(w, "The Quebec CO-17 service"); }

bool NoQuebecTp1(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, Text, Text) {
  return Report(w, "The Quebec TP-1 service");
}

bool NoCheckSupportingDocuments(const std::vector<std::string>&, std::string* error) {
  return Answer(error, "The Quebec supporting-document check");
}

bool NoSendSupportingDocuments(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, Text, Text,
                               const std::vector<std::string>&, int, int) {
  return Report(w, "The Quebec supporting-document service");
}

bool NoQuebecMandate(CBatchProgressDlg* w, bool*, long, long, Text, Text, Text, Text, Text, std::string*) {
  return Report(w, "The Quebec MR-69 mandate service");
}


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
    .t2Submit = SubmitT2Netfile,
    .t3Rest = TransmitT3Rest,
    .quebecCorporate = NoQuebecCorporate,
    .quebecTp1 = NoQuebecTp1,
    .checkSupportingDocuments = NoCheckSupportingDocuments,
    .sendSupportingDocuments = NoSendSupportingDocuments,
    .quebecMandate = NoQuebecMandate,
    .alberta = TransmitAlbertaReturn,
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
