/*
 * Puts the desk on the office network: makes its certificate, signs people in, and checks each
 * request before a page handles it. Gate::Allowed tests host, origin, method, session, account,
 * role and form token in that order, and hands back the session's token and user; Gate::Audit then
 * records changes that succeeded. Gate::SignIn joins the rest: the login cookie must match the
 * form, Throttle must have no wait left, and the account store must accept the password before
 * Sessions makes an id. Sessions and Throttle each lock their own table, while all use of the
 * account store goes under storeMutex_.
 */
#include "serve_office.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/settings.h"
#include "serve_cookie.h"
#include "serve_pages.h"

namespace kxefile::office {
namespace {

// An empty folder stays empty, so a file name joined to it is relative to the current directory
// and not to the root.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The buffer fits the larger case, the 16 bytes of an IPv6 address. An IPv6 address in brackets
// does not count as an address here.
bool IsAddress(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The names a browser in the office may use for this machine.
std::vector<std::string> ServerNames(const std::string& listenHost) {
  std::set<std::string> names = {"localhost", "127.0.0.1"};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) names.insert(host);
  if (!listenHost.empty() && listenHost != "0.0.0.0" && listenHost != "::") names.insert(listenHost);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // An interface without an address has a null ifa_addr. Only IPv4 addresses are gathered, so
      // an IPv6 one gets in only as the listen host.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
        names.insert(text);
    }
    freeifaddrs(list);
  }
  return {names.begin(), names.end()};
}

// Writes `write`'s output to a new file of mode 0600 (never readable by others, not even briefly).
bool WritePrivate(const std::string& path, const std::function<bool(FILE*)>& write, std::string* error) {
  // O_EXCL makes this fail when the path exists, even as a symbolic link, so a key or certificate
  // already there is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  FILE* file = fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    *error = "cannot write " + path;
    return false;
  }
  // The order matters: fflush hands the buffered bytes to the kernel and fsync puts them on disk.
  // Syncing first would miss what is still in the buffer. fclose then closes fd too.
  const bool ok = write(file) && std::fflush(file) == 0 && fsync(fd) == 0;
  std::fclose(file);
  if (!ok) {
    ::unlink(path.c_str());
    *error = "cannot write " + path;
  }
  return ok;
}

// The bytes 0x0A 0xFF give "0A:FF" with ":" as the separator and "0AFF" with a null one.
std::string Hex(const unsigned char* data, unsigned size, const char* separator) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    if (i && separator) out += separator;
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

}  // namespace

// Each limit starts from the default in Limits and is raised to at least one second. Sessions ends
// a session when its age is >= the limit, so a limit of 0 would end every session at once.
Limits LoadLimits(const std::string& dataFolder) {
  const auto settings = kx::platform::Settings::LoadFromFolder(dataFolder);
  Limits limits;
  limits.idleSeconds = static_cast<long>(std::max(1LL, settings.GetInt("DeskIdleSeconds", limits.idleSeconds)));
  limits.lifetimeSeconds =
      static_cast<long>(std::max(1LL, settings.GetInt("DeskSessionSeconds", limits.lifetimeSeconds)));
  limits.signInWaitSeconds =
      static_cast<long>(std::max(1LL, settings.GetInt("DeskSignInWaitSeconds", limits.signInWaitSeconds)));
  return limits;
}

// An existing pair is used as it stands, without being opened, so a changed listen host or machine
// address does not alter its names. Both paths are filled in even on failure; *made turns true
// only after both new files are written.
bool EnsureCertificate(const std::string& dataFolder, const std::string& listenHost, std::string* certPath,
                       std::string* keyPath, bool* made, std::string* error) {
  *certPath = WithSlash(dataFolder) + kCertificateFileName;
  *keyPath = WithSlash(dataFolder) + kKeyFileName;
  *made = false;
  struct stat st {};
  const bool haveCert = ::stat(certPath->c_str(), &st) == 0;
  const bool haveKey = ::stat(keyPath->c_str(), &st) == 0;
  if (haveCert && haveKey) return true;
  // A new half would not belong to the half that is left, so neither file is touched.
  if (haveCert != haveKey) {
    *error = "one of " + *certPath + " and " + *keyPath +
             " is missing; move the other away and the desk makes a new pair";
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) {
    *error = "no key could be made";
    return false;
  }
  const std::vector<std::string> names = ServerNames(listenHost);
  std::string san;
  for (const std::string& n : names) san += (san.empty() ? "" : ",") + std::string(IsAddress(n) ? "IP:" : "DNS:") + n;
  unsigned char serial[16];
  randombytes_buf(serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive serial number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  // Version numbers count from zero, so 2 means X.509 v3, which the extensions below need. The
  // start lies an hour back so that a client whose clock runs a little slow still accepts the
  // certificate. The end is 5 * 365 days on, leap days not counted.
  bool ok = serialNumber && BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())) &&
            X509_set_version(cert.get(), 2) && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 5L * 365 * 24 * 3600) &&
            X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The issuer name is the subject's own, which together with the signature by its own key makes
  // the certificate self-signed.
  ok = ok &&
       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("kxefile desk"),
                                  -1, -1, 0) &&
       X509_set_issuer_name(cert.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : std::vector<std::pair<int, std::string>>{{NID_subject_alt_name, san},
                                                                           {NID_basic_constraints, "critical,CA:FALSE"},
                                                                           {NID_ext_key_usage, "serverAuth"}}) {
    // After one failure ok stays false and the remaining extensions are skipped. X509_add_ext
    // stores a copy, so ext is freed here whether or not it was added.
    X509_EXTENSION* ext = ok ? X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()) : nullptr;
    ok = ext && X509_add_ext(cert.get(), ext, -1);
    if (ext) X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the names, dates and extensions set above.
  // X509_sign returns the signature's size, 0 on failure.
  ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) {
    *error = "the certificate could not be made";
    return false;
  }
  // The key goes first, and is removed again if the certificate cannot be written. Otherwise the
  // next start would find half a pair and refuse to go on.
  if (!WritePrivate(*keyPath, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; },
                    error))
    return false;
  if (!WritePrivate(*certPath, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; }, error)) {
    ::unlink(keyPath->c_str());
    return false;
  }
  *made = true;
  return true;
}

// Reads back what people and clients compare: the SHA-256 fingerprint of the certificate as hex
// pairs with colons, the base64 SHA-256 pin of its key, and its alternative names. On failure some
// outputs may already be set, so use them only after true.
bool CertificateInfo(const std::string& certPath, std::string* fingerprint, std::string* keyPin,
                     std::vector<std::string>* names, std::string* error) {
  FILE* file = std::fopen(certPath.c_str(), "r");
  if (!file) {
    *error = "cannot read " + certPath + ": " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
  std::fclose(file);
  if (!cert) {
    *error = certPath + " holds no PEM certificate";
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!X509_digest(cert.get(), EVP_sha256(), digest, &size)) {
    *error = "the certificate's fingerprint could not be computed";
    return false;
  }
  *fingerprint = Hex(digest, size, ":");
  if (!X509_pubkey_digest(cert.get(), EVP_sha256(), digest, &size)) {
    *error = "the certificate's key could not be read";
    return false;
  }
  // X509_pubkey_digest hashes the bare key bits; a pin is over the whole SubjectPublicKeyInfo.
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, and it has to go back through
  // OPENSSL_free.
  const int derSize = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
  if (derSize <= 0) {
    *error = "the certificate's key could not be read";
    return false;
  }
  EVP_Digest(der, static_cast<std::size_t>(derSize), digest, &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // A SHA-256 digest of 32 bytes becomes 44 base64 characters and a closing null, which fits in
  // 64.
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  keyPin->assign(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length));
  names->clear();
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  // A certificate without the extension gives a null alt; names then stays empty and the call
  // still succeeds.
  for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(alt, i);
    if (n->type == GEN_DNS) {
      const ASN1_IA5STRING* s = n->d.dNSName;
      names->emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (n->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = n->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      // The entry holds raw bytes, so its length tells the family: 4 for IPv4, 16 for IPv6. Other
      // lengths are skipped.
      const int family = ASN1_STRING_length(s) == 4 ? AF_INET : ASN1_STRING_length(s) == 16 ? AF_INET6 : 0;
      if (family && inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text))
        names->push_back(family == AF_INET6 ? "[" + std::string(text) + "]" : text);
    }
  }
  if (alt) GENERAL_NAMES_free(alt);
  return true;
}

// 16 random bytes as 32 lowercase hex characters. Sessions::Find and LoginToken test for this
// form, so a change of length or alphabet has to be made there too.
std::string RandomId() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string id = Hex(bytes, sizeof bytes, nullptr);
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id;
}

// The session's id and its form token are drawn separately, so a page that carries the form token
// does not give away the id in the cookie. The return value is the id; `made`, which may be null,
// receives a copy of the session.
std::string Sessions::Create(const std::string& user, Role role, const std::string& stamp, Session* made) {
  const std::time_t now = std::time(nullptr);
  Session session{user, role, RandomId(), now, now, stamp};
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired sessions go whenever one is made, so the table stays as small as the office.
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = now - it->second.seen >= limits_.idleSeconds || now - it->second.created >= limits_.lifetimeSeconds
             ? sessions_.erase(it)
             : std::next(it);
  std::string id = RandomId();
  sessions_[id] = session;
  if (made) *made = session;
  return id;
}

// A hit sets `seen` to now and so restarts the idle time, but `created` stays, so constant use
// cannot stretch a session past its lifetime. The caller gets a copy: changes to it do not reach
// the table.
bool Sessions::Find(const std::string& id, Session* session) {
  if (id.size() != 32) return false;
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  // The same test as in Create. It is needed here as well, since an expired session stays in the
  // table until someone signs in or its id is looked up.
  if (now - it->second.seen >= limits_.idleSeconds || now - it->second.created >= limits_.lifetimeSeconds) {
    sessions_.erase(it);
    return false;
  }
  it->second.seen = now;
  *session = it->second;
  return true;
}

// An unknown or empty id is harmless, so callers may pass whatever the cookie held.
void Sessions::End(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
}

// Seconds until this key may try again, 0 when it may try now. The caller passes the time, so
// several keys can be judged at the same moment.
long Throttle::Wait(const std::string& key, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.failures < kFreeFailures) return 0;
  // The wait doubles with each failure past the free ones. With firstWait_ at 1, three failures
  // past the threshold give 1 << 3 = 8 seconds; if the last was 3 seconds ago, 5 are left.
  // Stopping at 10 doublings keeps the shift in range however long the failures go on.
  const int doublings = std::min(it->second.failures - kFreeFailures, 10);
  const long wait = std::min(kMaxWaitSeconds, firstWait_ << doublings);
  const long left = static_cast<long>(it->second.last + wait - now);
  return left > 0 ? left : 0;
}

void Throttle::Failed(const std::string& key, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A key that has been quiet for an hour starts again; that also keeps the table small.
  if (entries_.size() > 10000)
    for (auto it = entries_.begin(); it != entries_.end();)
      it = now - it->second.last > 3600 ? entries_.erase(it) : std::next(it);
  Entry& e = entries_[key];
  // The sweep above runs only once the table is large, so a quiet key is usually still present and
  // its old count is reset here.
  if (e.failures && now - e.last > 3600) e.failures = 0;
  ++e.failures;
  e.last = now;
}

void Throttle::Succeeded(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(key);
}

// Looks through each Cookie header and takes the first value that is not empty, so a cookie with
// an empty value counts as missing.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string value = CookieInHeader(req.get_header_value("Cookie", i), name);
    if (!value.empty()) return value;
  }
  return "";
}

// A negative maxAge leaves Max-Age out, and the cookie lasts until the browser closes; 0 makes the
// browser drop it. Browsers accept a name starting with __Host- only with Secure, Path=/ and no
// Domain, so these attributes have to stay.
std::string HostCookie(const std::string& name, const std::string& value, long maxAge) {
  std::string cookie = name + "=" + value + "; Path=/; Secure; HttpOnly; SameSite=Strict";
  if (maxAge >= 0) cookie += "; Max-Age=" + std::to_string(maxAge);
  return cookie;
}

// loginToken goes into a hidden field and must be the value set in the login cookie by the same
// answer, since SignIn compares the two.
std::string LoginPage(const std::string& loginToken, const std::string& message) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Sign in: e-file desk</title>"
         "<link rel=\"stylesheet\" href=\"/assets/desk.css\"></head><body><header><span class=\"brand\">e-file desk</span>"
         "</header><main><h1>Sign in</h1>" +
         (message.empty() ? "" : "<p role=\"alert\" class=\"error\" id=\"login-message\">" + desk::Escape(message) + "</p>") +
         "<form method=\"post\" action=\"/login\" id=\"login-form\">"
         "<input type=\"hidden\" name=\"login\" value=\"" + desk::Escape(loginToken) + "\">"
         "<p><label for=\"name\">Name</label> <input id=\"name\" name=\"name\" autocomplete=\"username\" required></p>"
         "<p><label for=\"password\">Password</label> <input id=\"password\" name=\"password\" type=\"password\" "
         "autocomplete=\"current-password\" required></p>"
         "<p><button type=\"submit\">Sign in</button></p></form></main></body></html>\n";
}

// The order decides: the account and settings pages need an administrator even to be read, other
// reads need a viewer. A POST path not listed here falls through to administrator, so a new action
// for preparers has to be added to the list.
Role RequiredRole(const httplib::Request& req) {
  const std::string& path = req.path;
  if (path.rfind("/accounts", 0) == 0 || path.rfind("/settings", 0) == 0) return Role::Administrator;
  if (req.method == "GET" || req.method == "HEAD") return Role::Viewer;
  if (path == "/logout") return Role::Viewer;
  if (path == "/batches/start" || path == "/batches/cancel" || path == "/jobs/answer" || path == "/incoming/run" ||
      path == "/transmissions/report")
    return Role::Preparer;
  return Role::Administrator;
}

namespace {

std::string Values(const httplib::Request& req, const char* name) {
  std::string list;
  for (std::size_t i = 0, n = req.get_param_value_count(name); i < n; ++i)
    list += (list.empty() ? "" : ", ") + req.get_param_value(name, i);
  return list;
}

}  // namespace

// With client=12, federal and quebec this gives "batch of clients 12 (federal, quebec)". With
// all=1 and status=ready, the clients part becomes "all that match status=ready".
std::string BatchText(const httplib::Request& req) {
  std::string where;
  for (const char* j : {"federal", "quebec", "alberta"})
    if (req.has_param(j)) where += (where.empty() ? "" : ", ") + std::string(j);
  // "Select all that match" posts the search and filters, not the clients: the trail says which.
  std::string clients = Values(req, "client");
  if (req.get_param_value("all") == "1") {
    std::string match;
    for (const char* p : {"q", "status", "jurisdiction"})
      if (!req.get_param_value(p).empty()) match += " " + std::string(p) + "=" + req.get_param_value(p);
    clients = "all that match" + (match.empty() ? std::string(" (every client)") : match) +
              (clients.empty() ? "" : " and " + clients);
  }
  return "batch of clients " + clients + " (" + where + ")";
}

// The sentence for the audit trail. A POST to a path without its own wording is still described,
// by its path; other methods give "", which Audit does not record.
std::string DescribeChange(const httplib::Request& req) {
  if (req.method != "POST") return "";
  if (req.path == "/batches/start") return "started a " + BatchText(req);
  if (req.path == "/batches/cancel") return "cancelled the batch";
  // The answer itself stays out: a question may ask for a password.
  if (req.path == "/jobs/answer") return "answered question " + req.get_param_value("question") + " of the run";
  if (req.path == "/incoming/run") return "ran the incoming processing";
  if (req.path == "/transmissions/report") return "made a transmission report of documents " + Values(req, "id");
  return "POST " + req.path;
}

}  // namespace kxefile::office

namespace kxefile::office {
namespace {

// `token`: the session's, for the page's links back into the desk; "" before a session.
void Page(httplib::Response& res, int status, const std::string& title, const std::string& text,
          const std::string& token = "") {
  res.status = status;
  res.set_content(desk::ErrorPage(status, title, text, token), "text/html; charset=utf-8");
}

// 303 makes the browser fetch the new address with GET, so reloading the page that follows does
// not send the form again.
void Redirect(httplib::Response& res, const std::string& path) {
  res.status = 303;
  res.set_header("Location", path);
}

// The sign-in form's token: the one the browser holds already, if any, since a browser fetches more
// than the page (its icon, for one) and each answer would otherwise replace the cookie the open form
// was made for. Only this server can have set a __Host- cookie, so keeping it is safe.
std::string LoginToken(const httplib::Request& req) {
  const std::string held = CookieValue(req, kLoginCookie);
  // The value is reused only in the exact form RandomId makes; anything else a browser sends is
  // replaced with a new token.
  if (held.size() == 32 && held.find_first_not_of("0123456789abcdef") == std::string::npos) return held;
  return RandomId();
}

// sodium_memcmp takes the same time wherever the values differ. Empty values never match, so a
// missing field and a missing cookie do not pass as equal.
bool SameSecret(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

const char* Article(Role role) { return role == Role::Viewer ? "a" : role == Role::Preparer ? "a" : "an"; }

}  // namespace

// When the store cannot take the entry, the action goes to standard error with the user's name, so
// some trace of it remains.
bool Gate::Record(const std::string& user, const std::string& action) {
  std::string error;
  std::lock_guard<std::mutex> lock(storeMutex_);
  if (store_->Record(user, action, &error)) return true;
  std::fprintf(stderr, "kxefile serve: %s (%s: %s)\n", error.c_str(), user.c_str(), action.c_str());
  return false;
}

// False means the answer is already in res and the request must go no further. True with an empty
// token and user means a path open to anyone, the assets or the sign-in.
bool Gate::Allowed(const httplib::Request& req, httplib::Response& res, std::string* token, std::string* user) {
  token->clear();
  user->clear();
  const std::string host = req.get_header_value("Host");
  // The host is checked first because the origin test below compares with it. It also stops a
  // foreign name that has been pointed at this machine's address.
  if (!HostAllowed(host)) {
    Page(res, 403, "Forbidden", "This desk answers only at the names its certificate carries.");
    return false;
  }
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  const std::string origin = req.get_header_value("Origin");
  // Browsers send "none" when the person typed the address or used a bookmark. A missing header
  // passes, as not every client sends them; the session and form token checks still follow.
  if ((!site.empty() && site != "same-origin" && site != "none") || (!origin.empty() && origin != "https://" + host)) {
    Page(res, 403, "Forbidden", "Requests from other sites are refused.");
    return false;
  }
  if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
    Page(res, 405, "Method not allowed", "The desk answers GET and POST only.");
    return false;
  }
  // These need no session, since the sign-in page and its style sheet are shown before there is
  // one. SignIn checks its own form token.
  if (req.path.rfind("/assets/", 0) == 0 || req.path == "/login") return true;
  Session session;
  if (!sessions_.Find(CookieValue(req, kSessionCookie), &session)) {
    Redirect(res, "/login");
    return false;
  }
  {
    // An account removed, given another role or a new password since it signed in counts from its
    // next request.
    std::lock_guard<std::mutex> lock(storeMutex_);
    Role now = Role::Viewer;
    std::string stamp;
    // The stamp copied at sign-in is compared with the account's present one. Sessions' own lock
    // is taken inside storeMutex_ here; taking them the other way round elsewhere could deadlock.
    if (!store_->RoleOf(session.user, &now, &stamp) || stamp != session.stamp) {
      sessions_.End(CookieValue(req, kSessionCookie));
      Redirect(res, "/login");
      return false;
    }
    // The lower of the two roles counts, for this request only, as session is a copy. This and the
    // comparison below rely on the values of Role rising with what each may do.
    session.role = std::min(session.role, now);
  }
  const Role needed = RequiredRole(req);
  if (static_cast<int>(session.role) < static_cast<int>(needed)) {
    Page(res, 403, "Not allowed",
         "Your account " + session.user + " is " + Article(session.role) + " " + RoleName(session.role) +
             "; this needs " + Article(needed) + " " + RoleName(needed) +
             " account. Ask the office's administrator if you should have one.",
         session.csrf);
    return false;
  }
  if (req.method == "POST" && !SameSecret(req.get_param_value("t"), session.csrf)) {
    Page(res, 403, "Forbidden", "This form is out of date or came from elsewhere. Reload the page and try again.",
         session.csrf);
    return false;
  }
  *token = session.csrf;
  *user = session.user;
  return true;
}

// Needs the finished response: a status from 200 to 399 counts as done, which includes the 303
// after a form. Sign-in has no user yet and logout writes its own entry, so both are left out
// here.
void Gate::Audit(const httplib::Request& req, const httplib::Response& res, const std::string& user) {
  if (req.method != "POST" || user.empty() || res.status < 200 || res.status >= 400 || req.path == "/logout") return;
  const std::string action = DescribeChange(req);
  if (!action.empty()) Record(user, action);
}

void Gate::SignIn(const httplib::Request& req, httplib::Response& res) {
  const std::string loginToken = LoginToken(req);
  // Shows the form again with the same token in field and cookie, so the next try from it can pass
  // the check below.
  auto again = [&](int status, const std::string& message) {
    res.status = status;
    res.set_header("Set-Cookie", HostCookie(kLoginCookie, loginToken, -1));
    res.set_content(LoginPage(loginToken, message), "text/html; charset=utf-8");
  };
  // Another site can post a form here but cannot read the cookie to copy its value, so it cannot
  // sign a browser in to an account of its choosing.
  if (!SameSecret(req.get_param_value("login"), CookieValue(req, kLoginCookie)))
    return again(403, "This sign-in form is out of date. Sign in again.");
  const std::string name = req.get_param_value("name");
  std::string password = req.get_param_value("password");
  // The name is still unchecked here, so cutting it at 64 bytes bounds the size of the throttle's
  // keys.
  const std::string accountKey = "account " + name.substr(0, 64);
  const std::string addressKey = "address " + req.remote_addr;
  const std::time_t now = std::time(nullptr);
  // Failures count by account and by address, and the longer wait holds. A try refused here is not
  // counted as a failure, so it does not lengthen the wait.
  const long wait = std::max(throttle_.Wait(accountKey, now), throttle_.Wait(addressKey, now));
  if (wait > 0) {
    std::fprintf(stderr, "kxefile serve: sign-in as \"%s\" from %s refused: too many failed sign-ins\n",
                 ValidAccountName(name) ? name.c_str() : "(not a name)", req.remote_addr.c_str());
    res.set_header("Retry-After", std::to_string(wait));
    return again(429, "Too many failed sign-ins. Try again in " + std::to_string(wait) + " seconds.");
  }
  Role role = Role::Viewer;
  bool ok = false;
  std::string stamp;
  // A bad name or an overlong password skips the store but ends as any wrong password does, with
  // the same message and counted as a failure.
  if (ValidAccountName(name) && password.size() <= 1024) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    // Check and RoleOf run under one lock, so the desk cannot change the account through this
    // store between them. The stamp goes into the session for Allowed to compare later.
    ok = store_->Check(name, password, &role) && store_->RoleOf(name, &role, &stamp);
  }
  sodium_memzero(password.data(), password.size());
  if (!ok) {
    throttle_.Failed(accountKey, now);
    throttle_.Failed(addressKey, now);
    std::fprintf(stderr, "kxefile serve: failed sign-in as \"%s\" from %s\n",
                 ValidAccountName(name) ? name.c_str() : "(not a name)", req.remote_addr.c_str());
    return again(401, "The name or the password is wrong.");
  }
  // Only the account's count is cleared. The address keeps its own, so signing in to one account
  // does not wipe out failed tries at others from the same place.
  throttle_.Succeeded(accountKey);
  // Whatever session id the browser came with is ended, never promoted: the signed-in session
  // always has an id made now.
  sessions_.End(CookieValue(req, kSessionCookie));
  const std::string id = sessions_.Create(name, role, stamp, nullptr);
  res.set_header("Set-Cookie", HostCookie(kSessionCookie, id, -1));
  // A second set_header adds another Set-Cookie line and does not replace the first. This one
  // drops the login cookie, which has done its work.
  res.set_header("Set-Cookie", HostCookie(kLoginCookie, "", 0));
  Record(name, "signed in from " + req.remote_addr);
  Redirect(res, "/clients");
}

namespace {

// Inserts `html` before the first `before` in a desk page.
void InsertBefore(std::string* page, const char* before, const std::string& html) {
  // Without the marker, or with nothing to insert, the page stays as it is.
  const std::size_t at = page->find(before);
  if (!html.empty() && at != std::string::npos) page->insert(at, html);
}

}  // namespace

std::string AddSection(std::string page, const std::string& section) {
  InsertBefore(&page, "</main>", section);
  return page;
}

std::string AddAccountBar(std::string page, const std::string& user, const std::string& token) {
  if (user.empty()) return page;
  // The token is in the address, as in every form of the desk: it is checked before a body is read.
  InsertBefore(&page, "</header>",
               "<form method=\"post\" action=\"/logout?t=" + desk::Escape(token) +
                   "\" class=\"account\" id=\"logout-form\"><span>" + desk::Escape(user) +
                   "</span> <button type=\"submit\">Sign out</button></form>");
  return page;
}

// The handlers for /accounts and /logout check neither role nor form token themselves, so Allowed
// has to run before them. They capture this, so the gate must outlive the server.
void Gate::Install(httplib::Server& server) {
  server.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
    Session session;
    // Someone already signed in goes straight to the desk; this lookup also restarts the session's
    // idle time.
    if (sessions_.Find(CookieValue(req, kSessionCookie), &session)) return Redirect(res, "/clients");
    const std::string loginToken = LoginToken(req);
    res.set_header("Set-Cookie", HostCookie(kLoginCookie, loginToken, -1));
    res.set_content(LoginPage(loginToken, ""), "text/html; charset=utf-8");
  });
  server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) { SignIn(req, res); });
  // The accounts, for administrators (the gate lets no one else here). Changes are made on the server
  // with kxefile user, where no password crosses the network.
  server.Get("/accounts", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<Account> accounts;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(storeMutex_);
      if (!store_->List(&accounts, &error)) return Page(res, 503, "Accounts unavailable", error);
    }
    std::string rows;
    for (const Account& a : accounts)
      rows += "<tr><td>" + desk::Escape(a.name) + "</td><td>" + RoleName(a.role) + "</td></tr>";
    res.set_content("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Accounts - e-file desk"
                    "</title><link rel=\"stylesheet\" href=\"/assets/desk.css\"></head><body><main><h1>Accounts</h1>"
                    "<table id=\"accounts\"><thead><tr><th>name</th><th>role</th></tr></thead><tbody>" + rows +
                    "</tbody></table><p>Accounts are added, removed and given new passwords on the server with "
                    "<code>kxefile user</code>.</p><p><a href=\"/clients\">Back to the desk</a></p></main></body></html>\n",
                    "text/html; charset=utf-8");
  });
  server.Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    Session session;
    const std::string id = CookieValue(req, kSessionCookie);
    // The entry is written before the session ends because the user's name comes from it. If it
    // has already expired, nothing is recorded, but the cookie is still dropped.
    if (sessions_.Find(id, &session)) Record(session.user, "signed out");
    sessions_.End(id);
    res.set_header("Set-Cookie", HostCookie(kSessionCookie, "", 0));
    Redirect(res, "/login");
  });
}

}  // namespace kxefile::office
