// The T2 submission service of the sandbox, which the embedded host's submit program (kxsubmit)
// talks to: POST of the return file to kPath with HTTP basic credentials (transmitter number and
// password) and the return's identification in X- headers.
//
// Default answers: no credentials or no business number: 401; an empty body: 422 with a rejection
// text; a business number and tax-year end accepted before by this sandbox: 409; otherwise 200 with a
// fresh confirmation number counting up from "T2SB0001" per sandbox, as the body's one line.
#pragma once

namespace kxsandbox {

class Sandbox;

namespace t2submit {

inline constexpr const char* kPath = "/t2netfile/submit";

void InstallT2SubmitAnswers(Sandbox& sandbox);

}  // namespace t2submit
}  // namespace kxsandbox
