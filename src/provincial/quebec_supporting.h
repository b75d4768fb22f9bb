// Supporting documents of a filed Quebec return: a transaction of three SOAP 1.2 exchanges with the
// representatives' service, each a multipart (XOP) body: open a transaction for the taxpayer and
// year, send each document in its own request, close the transaction for an acknowledgement number.
#pragma once

#include <string>
#include <vector>

class CBatchProgressDlg;

namespace kx {

// Limits of one document and of a client's whole list.
inline constexpr long long kSupportingDocumentLimit = 20LL * 1024 * 1024;
inline constexpr long long kSupportingTotalLimit = 150LL * 1024 * 1024;

// Checks the list (up to its first empty entry): every file readable, not empty and within the
// limit, checked in order, then the total. False with *error the reason (messages 1536, 1535, 1534,
// 1537).
bool CheckSupportingDocuments(const std::vector<std::string>& files, std::string* error);

// Runs the transaction for the files of the list (up to its first empty entry). False when the user
// stopped (*cancelFlag set), when the opening gave no transaction id, when a document cannot be
// read, when an answer is a fault, when a document was not accepted or when the closing answer is not
// the expected one; true when the transaction ran to its end or a failure was reported by the
// standard failure handling.
bool SendSupportingDocuments(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                             const std::string& prepNumber, const std::string& password, const std::string& sin,
                             const std::string& birthDate, const std::string& testCase,
                             const std::vector<std::string>& files, int resultKeyword, int requestCode);

}  // namespace kx
