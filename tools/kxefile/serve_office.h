// The desk on the office network: TLS with the office's certificate or one the desk makes for the
// server, accounts signed in with a session cookie, the CSRF token of each session, and sign-in
// attempts slowed per account and per address. Loopback use with the printed token needs none of it.
#pragma once

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "serve_accounts.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}

namespace kxefile::office {

// DeskIdleSeconds (default 1800) and DeskSessionSeconds (default 43200, a working day) in the
// folder's kxwefile.conf: how long a session lasts without a request, and at most.
struct Limits {
  long idleSeconds = 1800;
  long lifetimeSeconds = 43200;
  long signInWaitSeconds = 1;  // the first wait after the free failed sign-ins; each further failure doubles it
};
Limits LoadLimits(const std::string& dataFolder);

inline constexpr const char* kCertificateFileName = "desk-cert.pem";
inline constexpr const char* kKeyFileName = "desk-key.pem";

// DIR/desk-cert.pem and DIR/desk-key.pem (both 0600), made once when missing: a self-signed
// certificate for this machine's host name, localhost, its addresses and `listenHost` (when it is a
// name or a specific address). *made tells whether they were made now.
bool EnsureCertificate(const std::string& dataFolder, const std::string& listenHost, std::string* certPath,
                       std::string* keyPath, bool* made, std::string* error);
// The certificate's SHA-256 fingerprint ("AB:CD:..."), the SHA-256 of its public key in base64 (what
// curl --pinnedpubkey takes) and the names it is valid for (its DNS and IP subject alternative names).
bool CertificateInfo(const std::string& certPath, std::string* fingerprint, std::string* keyPin,
                     std::vector<std::string>* names, std::string* error);

// 128 random bits from the operating system's generator, as 32 hex digits.
std::string RandomId();

struct Session {
  std::string user;
  Role role = Role::Viewer;
  std::string csrf;
  std::time_t created = 0, seen = 0;
  std::string stamp;  // the account's password stamp at sign-in: a new password ends the session
};

// The signed-in sessions, in memory only: a restarted desk signs everyone out, which is what an
// office expects of a server that was restarted.
class Sessions {
 public:
  explicit Sessions(Limits limits) : limits_(limits) {}
  // A new session with a new id: nothing the browser sent before signing in is ever reused.
  std::string Create(const std::string& user, Role role, const std::string& stamp, Session* made);
  // The live session of `id` (its idle time restarted); false when there is none or it expired.
  bool Find(const std::string& id, Session* session);
  void End(const std::string& id);
  const Limits& limits() const { return limits_; }

 private:
  const Limits limits_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// Failed sign-ins per key ("account NAME", "address A.B.C.D"): the first few are free, then each
// failure doubles the wait before the next attempt with that key is even checked. An attempt in the
// wait is refused at once (no password check, no sleeping server thread). Names without an account
// are counted like any other, so the answers do not tell which names exist.
class Throttle {
 public:
  static constexpr int kFreeFailures = 3;
  static constexpr long kMaxWaitSeconds = 900;
  explicit Throttle(long firstWaitSeconds = 1) : firstWait_(std::clamp(firstWaitSeconds, 1L, kMaxWaitSeconds)) {}
  // Seconds to wait before `key` may try again; 0 when it may try now.
  long Wait(const std::string& key, std::time_t now);
  void Failed(const std::string& key, std::time_t now);
  void Succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    std::time_t last = 0;
  };
  const long firstWait_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The value of cookie `name` in the request's Cookie headers; "" when absent.
std::string CookieValue(const httplib::Request& req, const std::string& name);
// A Set-Cookie value for the __Host- cookies the desk uses: Secure, HttpOnly, SameSite=Strict, Path=/,
// no Domain. maxAge < 0: a browser-session cookie; 0: delete it.
std::string HostCookie(const std::string& name, const std::string& value, long maxAge);

inline constexpr const char* kSessionCookie = "__Host-kxdesk";
inline constexpr const char* kLoginCookie = "__Host-kxlogin";

std::string LoginPage(const std::string& loginToken, const std::string& message);
// The least role a request needs: pages for every account, changes for preparers, the accounts for
// administrators. A path the table does not know needs an administrator.
Role RequiredRole(const httplib::Request& req);
// `page` with `section` (HTML) at the end of its main part.
std::string AddSection(std::string page, const std::string& section);
// `page` with the signed-in account's name and its sign-out button in its header.
std::string AddAccountBar(std::string page, const std::string& user, const std::string& token);
// "batch of clients 1:11, 1:12 (federal, quebec)": a batch asked for, in words.
std::string BatchText(const httplib::Request& req);
// What a successful change did, in words for the audit trail; "" for a request that changes nothing.
std::string DescribeChange(const httplib::Request& req);

// Everything the network listener adds in front of the desk's pages: its routes for signing in and
// out, the check of each request (host, origin, session, role, CSRF token) and the audit entry of
// each change.
class Gate {
 public:
  Gate(std::unique_ptr<DeskStore> store, Limits limits, std::set<std::string> hosts)
      : store_(std::move(store)), sessions_(limits), throttle_(limits.signInWaitSeconds), hosts_(std::move(hosts)) {}

  void Install(httplib::Server& server);
  // True when the request may go on to the desk's pages, with the session's CSRF token (which the
  // pages put in every link and form) and account name in *token and *user. False with the refusal
  // (403, or 303 to the sign-in page) in `res`.
  bool Allowed(const httplib::Request& req, httplib::Response& res, std::string* token, std::string* user);
  // After a request was answered: a change that succeeded goes to the audit trail under `user`.
  void Audit(const httplib::Request& req, const httplib::Response& res, const std::string& user);
  bool Record(const std::string& user, const std::string& action);

 private:
  void SignIn(const httplib::Request& req, httplib::Response& res);
  bool HostAllowed(const std::string& host) const { return hosts_.count(host) != 0; }

  std::mutex storeMutex_;  // one SQLite connection; also lets one password hash run at a time
  std::unique_ptr<DeskStore> store_;
  Sessions sessions_;
  Throttle throttle_;
  const std::set<std::string> hosts_;  // "name:port" as a browser sends it in Host
};

}  // namespace kxefile::office
