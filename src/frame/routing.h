// The routing of one client of a batch to its transmitter: which form, which transmitter, with which
// credentials, document, identification, attachments and earlier confirmation numbers, or which file
// is left in E_OUT for the user instead. The routines read the module context (program kind, tax
// year, test mode, the setup blocks) and make a setup block active where the transmitter needs one.
//
// Every failure is a line in the batch's log; a routine never stops the batch by itself. Where a
// routine answers bool, false means the pass it belongs to ends (the Quebec corporate and the Alberta
// transmitters); every other routine is void.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class CBatchProgressDlg;
struct CSumRec;

namespace kx {

// Host commands that start a single-form batch (any other kind is an ordinary return batch).
enum BatchKind : int {
  kBatchAuthorisationRequests = 33304,
  kBatchBroadcastMessages = 33375,
  kBatchT1135 = 33390,
  kBatchPreAuthorisedDebit = 33417,
  kBatchT1134 = 33423,
  kBatchT106 = 33424,
  kBatchBusinessConsent = 33426,
  kBatchQuebecSupportingDocuments = 33430,
  kBatchMandate = 33433,
};

// The per-client flag bits of a batch.
enum ClientFlag : unsigned char {
  kClientFederal = 1,
  kClientQuebec = 2,
  kClientCountedOnly = 4,
  kClientAlberta = 8,
};

// Form numbers: the document kinds the builders and transmitters know.
enum Form : int {
  kFormIndividual = 1,
  kFormFederalBatchHeader = 2,
  kFormQuebecIndividual = 4,
  kFormNetfile = 9,
  kFormPartnership = 11,
  kFormRl15 = 12,
  kFormT1135 = 13,
  kFormTrust = 14,
  kFormTrustTypes10And11 = 15,
  kFormRl16 = 16,
  kFormT1134 = 20,
  kFormT106 = 21,
  kFormRc59 = 22,
  kFormRc59x = 23,
  kFormMandate = 25,
  kFormTrustType1 = 26,
  kFormTrustType2 = 27,
  kFormPartnershipTypes12To14 = 28,
  kFormPartnershipType1 = 29,
};

// Attachments larger than this are refused by the document submission service.
inline constexpr long long kMaxAttachmentBytes = 358400000LL;
inline constexpr std::size_t kMaxEDocEntries = 25;
inline constexpr std::size_t kMaxCorporateAttachments = 17;
inline constexpr std::size_t kMaxSupportingDocuments = 25;

// Preparer number and password handed to a single-form routine.
struct Credentials {
  std::string number;
  std::string password;  // a secret: never logged
};

// ---- Single-form batches (one call per client) ----

// Routes one client of single-form batch `kind` (one of the BatchKind values but the broadcast).
// `summary` is the client's summary record; `defaults` are the batch's default credentials.
void RouteSingleFormClient(int kind, CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                           const CSumRec& summary, const Credentials& defaults);

void RouteAuthorisationRequest(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                               const CSumRec& summary, const Credentials& defaults);
void RoutePreAuthorisedDebit(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                             const CSumRec& summary, const Credentials& defaults);
// T1135, T1134 or T106 by `kind` (kBatchT1135, kBatchT1134, kBatchT106).
void RouteForeignPropertyForm(int kind, CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
void RouteBusinessConsent(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
void RouteQuebecSupportingDocuments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
// False when the mandate was not sent (message 1549 posted).
bool RouteMandate(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
// The broadcast-message request; `beforeReturn` 0 for the standalone batch, 1 before a corporate pass.
void RouteBroadcastMessages(CBatchProgressDlg* window, bool* cancelFlag, int beforeReturn);

// ---- Ordinary batches ----

// The client's federal output file: E_OUT/<client>.ws, .COR, T3_<client>.XML or T5013_<client>.XML by
// program kind.
std::string FederalOutputPath(long clientId);
// The federal routine of the federal pass, by program kind.
void RouteFederalReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
// The Quebec routine of the Quebec pass; false ends the pass.
bool RouteQuebecReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId);
// The Alberta routine of the Alberta pass; false ends the pass.
bool RouteAlbertaReturn(CBatchProgressDlg* window, bool* cancelFlag, long familyId);

// ---- Helpers shared with the driver and the tests ----

// Mapping-file names: "kx<program>wef<yy>" and "kx<program>weq<yy>" with the two last digits of the
// program year of the tax year; the debit request's file is always the individual program's.
std::string FederalMappingFile();
std::string QuebecMappingFile();
std::string DebitMappingFile();

// A client's keywords read through the host's print-queue page reader. Values are cut to 255
// characters as the reader gives them.
class ClientKeywords {
 public:
  ClientKeywords(long familyId, long clientId);
  ~ClientKeywords();
  ClientKeywords(const ClientKeywords&) = delete;
  ClientKeywords& operator=(const ClientKeywords&) = delete;

  // The first entry of `keyword` / the next one after the entry read last (of any keyword); false,
  // with *value empty, when there is none.
  bool First(int keyword, std::string* value);
  bool Next(int keyword, std::string* value);
  // The first entry's value, empty when there is none.
  std::string Value(int keyword);

  // The entries of a list keyword (a group or a repeated keyword), at most `limit`, each with the
  // member keywords that belong to it: a member counts only when it stands after the entry and
  // before the next entry of the list, so an entry without a member never borrows the next one's.
  struct Entry {
    std::string value;
    std::map<int, std::string> members;
    bool Has(int keyword) const { return members.count(keyword) != 0; }
    std::string Member(int keyword) const;
  };
  std::vector<Entry> Entries(int listKeyword, std::initializer_list<int> members, std::size_t limit);

 private:
  void* reader_;
};

// Keyword-value conventions.
std::string LastWord(const std::string& text);     // the text after the last blank
long LastWordNumber(const std::string& text);      // that word read as a decimal number (0 when none)
int LastTwoCharactersNumber(const std::string& text);
std::string WithoutDashes(const std::string& text);
// A date written day-month-year ("15-06-2024" or "15062024") as "YYYY-MM-DD"; empty when it does not
// hold eight characters once the dashes are gone.
std::string DayMonthYearToIso(const std::string& text);

}  // namespace kx
