// The platform's exception family. The transport's failure handling tells these apart and maps each to
// its own user message, so every platform failure raises exactly one of them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kx::platform {

// Base of the failures of a platform service, with the text shown to the user.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& text) : std::runtime_error(text) {}
  const std::string ErrorText() const { return what(); }
};

// A failure of the HTTP client (connection, TLS, timeout, oversized answer). `code` is the transport's
// own error number (libcurl's CURLcode), 0 when none applies.
class InternetError : public PlatformError {
 public:
  InternetError(int code, const std::string& text) : PlatformError(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// An HTTP transfer that the caller's cancel check ended (HttpOptions::cancelled).
class TransferCancelled : public InternetError {
 public:
  TransferCancelled() : InternetError(42 /* CURLE_ABORTED_BY_CALLBACK */, "the transfer was cancelled") {}
};

// A failure to open, read, write or rename a file. `path` names the file concerned.
class FileError : public PlatformError {
 public:
  FileError(const std::string& path, int errnoValue, const std::string& text)
      : PlatformError(text), path_(path), errno_(errnoValue) {}
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string path_;
  int errno_;
};

// HRESULT values that the XML DOM and the component layer report.
inline constexpr uint32_t E_POINTER_HR = 0x80004003u;
inline constexpr uint32_t E_INVALIDARG_HR = 0x80070057u;
inline constexpr uint32_t REGDB_E_CLASSNOTREG_HR = 0x80040154u;
inline constexpr uint32_t E_XML_OBJECT_REQUIRED_HR = 0x800A1518u;  // "Object required" of the script layer

// A component-layer failure: an HRESULT and its description.
class ComError : public std::runtime_error {
 public:
  ComError(uint32_t hr, const std::string& description)
      : std::runtime_error(description), hr_(hr), description_(description) {}
  uint32_t Error() const { return hr_; }
  const std::string& Description() const { return description_; }

 private:
  uint32_t hr_;
  std::string description_;
};

}  // namespace kx::platform
