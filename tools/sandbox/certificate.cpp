/*
 * Makes a throwaway TLS identity for a sandbox server and stores PEM text in files only their
 * owner can read. MakeSelfSignedCertificate fills in a certificate around a new key, signs it with
 * that same key and returns both as PEM strings; WritePem then puts such a string on disk. The two
 * report failure differently: building throws std::runtime_error through Fail, while writing
 * returns false with a message.
 */
#include "sandbox/certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kxsandbox {
namespace {

// These deleters let unique_ptr release the OpenSSL objects when Fail throws halfway through.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct ExtFree { void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); } };

[[noreturn]] void Fail(const char* what) {
  // Takes the earliest queued error as the reason. The rest of the queue is cleared below so that
  // a later failure does not report a stale one.
  unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("certificate: ") + what + (code ? std::string(": ") + reason : ""));
}

// X509_add_ext stores a copy, so the extension made here is still ours to free. The value is
// parsed as OpenSSL configuration text, in which commas separate entries.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) Fail("cannot add an extension");
}

// The void pointer lets one function serve both certificates and keys; each callback casts it back
// to the type its caller passed.
std::string ToPem(int (*write)(BIO*, void*), void* object) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) Fail("cannot write PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO and has no terminating zero, so it is copied by length before
  // the BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

bool IsIpAddress(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

Certificate MakeSelfSignedCertificate(const std::string& commonName, bool loopbackNames) {
  // EC P-256 keeps generation fast enough to make a new identity for every test server.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) Fail("cannot generate a key");

  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) Fail("cannot allocate a certificate");
  if (X509_set_version(cert.get(), 2) != 1) Fail("cannot set the version");  // 2 means X.509 v3

  // A random serial: clients may cache certificates by issuer and serial across runs.
  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) Fail("no random serial");
  // With the top bit clear, the DER integer needs no leading zero octet and fits in 16: a first
  // byte of 0xff becomes 0x7f.
  serialBytes[0] &= 0x7f;  // positive
  BIGNUM* serialBn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  if (!serialBn || !BN_to_ASN1_INTEGER(serialBn, X509_get_serialNumber(cert.get()))) {
    // No unique_ptr holds the number, so it must be freed before Fail throws; BN_free accepts
    // null.
    BN_free(serialBn);
    Fail("cannot set the serial");
  }
  BN_free(serialBn);

  // Valid from an hour ago, so a peer whose clock runs slightly behind still accepts it.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600)) {
    Fail("cannot set the validity");
  }

  // This pointer refers to the name inside the certificate, so the entries added below change the
  // subject directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("kxefile sandbox"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1) {
    Fail("cannot set the subject");
  }
  // The issuer is a copy of the subject, so it must be set after both entries are in place; equal
  // names are what make the certificate self-issued.
  if (X509_set_issuer_name(cert.get(), name) != 1) Fail("cannot set the issuer");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) Fail("cannot set the public key");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject. Its public key must already be set,
  // since the "hash" key identifier below is computed from it.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // CA:TRUE lets the certificate be its own trust anchor in the client's CA file.
  AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  std::string altNames = loopbackNames ? "IP:127.0.0.1,DNS:localhost" : "";
  if (!commonName.empty() && (!loopbackNames || (commonName != "127.0.0.1" && commonName != "localhost")) &&
      commonName.find(',') == std::string::npos) {
    const char* separator = altNames.empty() ? "" : ",";
    // Clients compare an address with IP entries and a host name with DNS entries, so the kind has
    // to match. Text with a colon that is not an IPv6 address, such as "host:8443", gets no entry.
    if (IsIpAddress(commonName)) {
      altNames += separator + std::string("IP:") + commonName;
    } else if (commonName.find(':') == std::string::npos) {
      altNames += separator + std::string("DNS:") + commonName;
    }
  }
  if (altNames.empty()) Fail("no name for the certificate");
  AddExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);

  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's length, hence the test for a positive value.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) Fail("cannot sign the certificate");

  Certificate result;
  result.certPem = ToPem([](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
                         cert.get());
  result.keyPem = ToPem(
      [](BIO* bio, void* object) {
        // The null cipher leaves the key unencrypted in the PEM text, so its protection on disk
        // rests on the file mode.
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key.get());
  return result;
}

bool WritePem(const std::string& path, const std::string& text, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    return false;
  };
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot create");
  // An existing file keeps its old mode through O_CREAT; a key must not stay readable by others.
  if (::fchmod(fd, 0600) != 0) {
    // close may change errno, and fail reads errno for its message, so the original value is put
    // back first.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return fail("cannot restrict");
  }
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from what was written; a call
  // interrupted by a signal is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close, so success is reported only after it.
  if (::close(fd) != 0) return fail("cannot close");
  return true;
}

}  // namespace kxsandbox
