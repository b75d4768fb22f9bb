// Small pieces the auto-fill services share: mapping-file values, the pauses, response files that
// collect several texts, and the copying of a text into a caller's buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml.h"
#include "transport/service_profile.h"

class CBatchProgressDlg;

namespace kx {

// The profile of a federal tax-data delivery exchange: the path and headers come from the tax year
// or release and the request, so the exchange is given them; the answer is parsed and located by
// the caller (LocateAutofillAnswer). `capture` names the raw answer's file in the temporary folder.
ServiceProfile AutofillProfile(const char* name, const char* capture, bool localTest);

// The answer element: the Body's first element of an answer that begins with its XML declaration
// (SoapAnswerElement). Throws platform::ComError(E_POINTER) when there is none.
platform::XmlNode LocateAutofillAnswer(const platform::XmlDocument& document);

// A SOAP 1.1 envelope with its XML declaration, the WS-Security header for `user` and `password`
// and `body` in its body, without whitespace between the pieces.
std::string AutofillEnvelope(const std::string& user, const std::string& password, const std::string& body);
// The request headers: Host, Content-Type, Content-Length and SOAPAction (CraNamespaceBase followed
// by `action`, in double quotation marks), ending in an empty line.
std::string AutofillHeaders(const std::string& host, std::size_t length, const char* contentType,
                            const char* action);
// CraNamespaceBase followed by "/xmlns/ccms/1-0-0".
std::string CcmsNamespace();

// The part of an element name before its first colon, with the colon; empty without one.
std::string PrefixOf(const std::string& name);
inline bool NameContains(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

void AutofillPost(CBatchProgressDlg* window, const std::string& text);
// The cancel check: true (and *cancelled set) when the user asked to stop.
bool AutofillStopped(CBatchProgressDlg* window, bool* cancelled);

// The value of `variable` in the per-year mapping file section "kx<sectionKind>wef<yy>" (yy: the last
// two digits of the program year of `year` for the context's program kind), cut to `width`
// characters; empty when it has none.
std::string FederalMappingValue(int sectionKind, int year, const char* variable, std::size_t width);

// The fixed pause of the auto-fill exchanges (setting ExchangePauseMs).
void AutofillPause();

// The service host of the current mode (CraTestHost or CraProductionHost), "host[:port]".
std::string CraServiceHost(bool testMode);

// Appends `text` to the file at `path` (created with mode 0600 when missing). Throws
// platform::FileError when it cannot be written.
void AppendToFile(const std::string& path, std::string_view text);

// Copies `text` into the caller's buffer of `size` bytes: at most size - 1 characters, always
// terminated. Nothing happens (false) for a null buffer or a size below 1.
bool CopyToCallerBuffer(std::string_view text, char* buffer, long size);

// Parses a service's return code: the whole text must be a decimal integer (leading and trailing
// blanks allowed). False for anything else, so a damaged code is never taken for "0".
bool ParseReturnCode(const std::string& text, int* value);

// The stage answers of both services: results besides the service's own return code.
inline constexpr int kStageNoAnswer = -1;     // nothing usable was read (no return code)
inline constexpr int kStageSoapFault = -2;    // a fault named exactly "soapenv:Fault"
inline constexpr int kStageOtherAnswer = -3;  // any other answer (also a return code that is no number)

// Reads a stage answer element named with `responseName` (by containment): its return code (posting
// "REQUEST_ACCEPTED" for "0", "NOT_READY" otherwise) and, into *token, its prefix's TokenIdentifier.
int ReadStagedAnswer(CBatchProgressDlg* window, const platform::XmlNode& element, const char* responseName,
                     std::optional<std::string>* token);

}  // namespace kx
