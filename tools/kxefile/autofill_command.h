// `kxefile signin-url` and `kxefile autofill`: the auto-fill entry points driven as the suite drives
// them, against the authority's hosts of the data folder's settings (the sandbox by default).
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kxefile {

struct SignInUrlOptions {
  std::string folder;
  std::string kind = "t1";  // t1 or t2
  std::string serviceProviderId;
  std::string keyFile;      // 64 hexadecimal digits or 32 raw bytes; else KXEFILE_SIGNIN_KEY (hex)
  std::string token;
  bool json = false;
};

struct AutofillOptions {
  std::string folder;
  std::string kind = "t1";  // t1 (individual), t2 (corporation), tp1 (Quebec)
  std::string user;         // default: the federal setup's preparer number
  std::string fragment;     // t1: the taxpayer-identifying XML of the stage request
  std::string token;        // t1, t2: given, no staging: fetch with this token
  std::string businessNumber;  // t2
  std::string sin;             // tp1
  std::string downloadCode;    // tp1
  std::string testCase;        // tp1, certification test
  bool json = false;
  bool quiet = false, verbose = false;
};

// Registers the two commands; the returned pointers say which one was chosen.
struct AutofillCommands {
  CLI::App* signInUrl = nullptr;
  CLI::App* autofill = nullptr;
};
AutofillCommands AddAutofillCommands(CLI::App& app, SignInUrlOptions& signIn, AutofillOptions& autofill);

// Prints the link. 0 when printed, 1 when the folder or the key file could not be had, 2 for a usage
// error (a malformed key), 4 when the module refused to build the link.
int RunSignInUrl(const SignInUrlOptions& options);

// t1: stages (unless a token is given) and fetches the T1 tax data; t2: stages for the business number
// (unless a token is given) and asks for the data choices and the corporation data; tp1: retrieves
// the Quebec fiscal data (the module takes the provincial setup's credentials). Shows the log, the
// token and what came back. The federal password is KXEFILE_PASSWORD, else the federal setup's. 0 when
// the data was delivered, 1 when the folder could not be had, 2 for a usage error, 3 when cancelled
// (Ctrl-C), 4 when the service did not deliver or the exchange failed (its answer is shown).
int RunAutofill(const AutofillOptions& options);

}  // namespace kxefile
