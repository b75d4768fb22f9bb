// The host's context record and its product-policy object, as the suite lays them out. The module
// reads two members of the record by position: the interface language letter and the policy pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// The host suite's product policy. Its members are inline, as in the suite's own header.
class cKelvoPolicy {
 public:
  cKelvoPolicy() = default;
  cKelvoPolicy(const cKelvoPolicy&) = default;
  cKelvoPolicy& operator=(const cKelvoPolicy&) = default;

  void SetEncryptKX_COMP(bool on) { encryptComp_ = on; }
  void SetEncryptKX_WORK(bool on) { encryptWork_ = on; }
  void SetEncryptKX_GBL(bool on) { encryptGbl_ = on; }
  bool GetEncryptKX_COMP() const { return encryptComp_; }
  bool GetEncryptKX_WORK() const { return encryptWork_; }
  bool GetEncryptKX_GBL() const { return encryptGbl_; }

  // Index 0 or 1 selects the pair; any other index reads 0 and writes nothing.
  uint32_t RetrieveFeatureBits(int index) const { return InRange(index) ? featureBits_[index] : 0; }
  void ReplaceFeatureBits(int index, uint32_t value) { if (InRange(index)) featureBits_[index] = value; }
  uint32_t RetrievePreferenceBits(int index) const { return InRange(index) ? preferenceBits_[index] : 0; }
  void ReplacePreferenceBits(int index, uint32_t value) { if (InRange(index)) preferenceBits_[index] = value; }

  std::string& GetDBLocation() { return dbLocation_; }
  void SetDBLocation(const std::string& v) { dbLocation_ = v; }
  std::string& GetDomain() { return domain_; }
  void SetDomain(const std::string& v) { domain_ = v; }
  std::string& GetSDKPwd() { return sdkPassword_; }
  void SetSDKPwd(const std::string& v) { sdkPassword_ = v; }

  void SetUserPermission(bool permitted) { restricted_ = permitted ? 0 : 1; }
  uint32_t GetRestriction() const { return restricted_; }

 private:
  static bool InRange(int index) { return index == 0 || index == 1; }
  bool encryptComp_ = false;
  bool encryptWork_ = false;
  bool encryptGbl_ = false;
  uint32_t featureBits_[2] = {0, 0};
  uint32_t preferenceBits_[2] = {0, 0};
  std::string dbLocation_;
  std::string domain_;
  std::string sdkPassword_;
  uint32_t restricted_ = 1;
};

// The host context record: an opaque block the host owns. Positions are the suite's.
struct HostContext {
  static constexpr std::size_t kLanguageOffset = 24;
  static constexpr std::size_t kPolicyOffset = 684;
  static constexpr std::size_t kSize = 1024;
  unsigned char bytes[kSize] = {};

  char Language() const { return static_cast<char>(bytes[kLanguageOffset]); }
  void SetLanguage(char letter) { bytes[kLanguageOffset] = static_cast<unsigned char>(letter); }
  // The policy pointer is stored unaligned at its position, so it is copied, never cast in place.
  cKelvoPolicy* Policy() const {
    cKelvoPolicy* p = nullptr;
    std::memcpy(&p, bytes + kPolicyOffset, sizeof p);
    return p;
  }
  void SetPolicy(cKelvoPolicy* p) { std::memcpy(bytes + kPolicyOffset, &p, sizeof p); }
};
static_assert(HostContext::kPolicyOffset + sizeof(void*) <= HostContext::kSize);
