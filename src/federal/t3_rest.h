// The trust-return transmitter: a T3 or T3M return, as the JSON document the mapping library made of
// it, goes to the federal authority's REST filing service in one POST over TLS; the JSON answer
// becomes a readable text for the log, audit events and a "JSON" result file in E_IN that the
// acknowledgement processing applies to the client.
//
// The REST library (cpprestsdk: its JSON values and URI builder) is used in t3_rest.cpp alone; this
// header names none of its types, so the rest of the module (and the fuzz target) never sees it.
//
// The request is the module's own exchange (transport/soap_exchange.h) on the caller's thread, with
// the trust store, the deadline, the cancel and the capture file every other service has: the
// progress window pumps its messages while the transfer runs, so that a cancel ends it. Nothing is
// kept between calls but the capture file of the last answer ("t3responsefile" in the temporary
// folder).
#pragma once

#include <string>

class CBatchProgressDlg;

namespace kx {

// The two return kinds the service takes (the routing's form numbers).
inline constexpr int kT3ReturnKind = 15;
inline constexpr int kT3MultiYearKind = 26;

// What the interpretation of an answer found. The texts are UTF-8 as received.
struct T3Interpretation {
  std::string status;        // "status"
  std::string display;       // the readable answer before its display conversion
  std::string confirmation;  // "confirmationNumber" of an accepted answer
  std::string errorCodes;    // each code followed by a comma: "A,B,C,"
  int errorCount = 0;
  bool accepted = false;
};

// Parses `answer` (JSON text) and interprets it into *out for the interface language `language`
// ('E' reads "englishMessage", any other letter "frenchMessage"). Throws std::exception for malformed
// JSON, a missing member or a member of the wrong type; *out then keeps what was filled before.
void InterpretT3Answer(const std::string& answer, char language, T3Interpretation* out);

// The display text as it goes to the log: UTF-8 converted to Windows-1252, every double quote and
// every backslash-n followed by seven blanks removed. Throws (the conversion's "AAAAAH!") for a
// character that Windows-1252 cannot hold.
std::string T3DisplayText(const std::string& display);

// The request path for `kind` and `filingYear`: "/ebci/eftr/api/<year>/efile/t3" for kind 15,
// ".../efile/t3m" for kind 26, and no last segment for any other kind.
std::string T3RequestPath(int kind, int filingYear);

// The filing year of program year `programYear`: "2022" for 2021, otherwise the "Year" variable of the
// year's trust mapping file ("kx3wef" and the year's last two digits). 0 when that is missing or not
// a number.
int T3FilingYear(int programYear);

// Files one trust return. The arguments after the window and the cancel flag are those of the
// routing's trust slot: `kind` (15 or 26), the client, test mode (the certification host) and the
// certification flag ("Processing-Mode: CERTIFICATION", test mode only), the preparer number, the JSON
// document, keyword 102 (the name), keyword 30011 (the identifier) and keyword 30003 (the second
// identifier). *answer receives the readable answer, or the reason nothing could be read.
//
// True exactly when the service answered with HTTP status 200, whatever the answer says. Whenever a
// JSON answer arrived the result file is written (with whatever the interpretation filled before a
// failure); when none arrived (no connection, a time-out, a cancel, a body that is not JSON) nothing
// is recorded, since nothing is known about the return. A cancel sets *cancelFlag and gives false.
bool TransmitT3Rest(CBatchProgressDlg* window, bool* cancelFlag, int kind, long familyId, long clientId,
                    bool testMode, bool certification, const std::string& preparerNumber, const std::string& body,
                    const std::string& name, const std::string& identifier, const std::string& secondIdentifier,
                    std::string* answer);

}  // namespace kx
