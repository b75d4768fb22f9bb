// The corporate return sent through the suite's external submit program: the return is written into
// the client's file in E_OUT (the expanded stored record, or for tax years ending in 2008 or earlier
// an X12 interchange around the host's 813 set), then the program named by the setting
// SubmitProgram is started with the submit switches; its exit code is the outcome, and on success
// the confirmation file it leaves next to the submitted file goes into the client's keywords.
//
// The program gets an argument vector, never a command line for a shell: every value (a password or
// label holding quotes, blanks or shell characters included) reaches it as exactly one argument and
// cannot change what runs. The password is in that vector and nowhere else: never in a log line.
#pragma once

#include <string>
#include <vector>

class CBatchProgressDlg;

namespace kx {

// What goes onto the submit program's switches.
struct T2SubmitSwitches {
  std::string transmitterNumber;  // /e
  std::string password;           // /p
  std::string path;               // /f
  bool forced = false;            // /a: the transmission is forced by the batch (mode 2)
  std::string businessNumber;     // /b
  std::string label;              // /c
  std::string year, month, day;   // /y /m /d: the tax-year end
  char language = 'E';            // /l, in lower case
  bool testMode = false;          // /t
};

// The argument vector: `program`, then "/e=...", "/p=...", "/f=...", "/a=...", "/b=...", "/c=...",
// "/y=...", "/m=...", "/d=...", "/l=...", "/t=..." in that order, one argument each.
std::vector<std::string> T2SubmitArguments(const std::string& program, const T2SubmitSwitches& switches);

// The suite's exit code of the submit program from the exit status it ended with. A POSIX exit
// status holds 8 bits, so the program reports the suite's bit codes as 100 + the bit's number (114
// for 0x4000, 115 for 0x8000, ...), success also as 0 and the cancel code 0x1 also as 1, which fits
// as it is. Any other status, including 100 + a bit no
// code uses, stands for no code: kT2SubmitNoCode (the status itself is then logged, "Return code: %d").
int T2SubmitResultCode(int exitStatus);
// The success code.
inline constexpr int kT2SubmitAccepted = 0x8000;
// An exit status that stands for none of the suite's codes.
inline constexpr int kT2SubmitNoCode = 0;

// The host messages posted for a failure code, in order; empty for a code the table does not name
// (which is posted as "Return code: %d").
std::vector<int> T2SubmitFailureMessages(int code);

// The confirmation file of a submitted file: its path with the last three characters replaced by
// "CFM".
std::string T2ConfirmationPath(const std::string& path);

// The confirmation number in a confirmation file's bytes: the text up to a zero byte, without the
// line ends and blanks that end it. Empty when the file holds none.
std::string T2ConfirmationText(const std::string& bytes);

// The transmitter. `mode` 0 writes the file only (it stays in E_OUT for manual submission); other
// values start the submit program, 2 meaning forced by the batch. True when the program reported
// success (the batch driver does not use the result).
bool SubmitT2Netfile(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId,
                     const std::string& path, int mode);

}  // namespace kx
