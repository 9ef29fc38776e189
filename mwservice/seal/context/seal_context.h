#pragma once
// The one interface of every seal source, the records that pass through it, the two
// user-interaction hooks, the batch runner and the signer over a key certificate.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/error.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/seal_env.h"

namespace mw::seal::context {

using Time = std::chrono::system_clock::time_point;
class SealContext;

// Which plug-in holds a seal; written as "type:name".
struct SealPluginInfo {
  std::string Type;  // "oes", "oesv4" or "zsp"
  std::string Name;

  std::string String() const { return Type + ":" + Name; }
};

// Exactly two pieces around one colon, either may be empty; else "插件信息格式不正确".
Result<SealPluginInfo> ParseSealPlugInfo(std::string_view text);

// One seal as a source lists it; copied by value.
struct SealItem {
  std::string SealSn;
  std::string SealName;
  middleware::CertPtr Cert;  // empty for plug-in seals without a key certificate
  SealContext* Context = nullptr;
  std::optional<SealPluginInfo> PluginInfo;

  // Logs the application of the item's certificate in with the password.
  Status Login(std::string_view password) const;
  // Through the seal-login hook; 0xE00C1001 when none is installed.
  Status UILogin() const;
  Status Logout() const;
};

struct SignSealParam {
  bool EnableTimeStamp = false;
  std::string TimeFormat;
  std::string SignAlg;  // any letter case; empty: the key's default
  std::string HashAlg;
};

// A raw signature with a seal's key certificate; bytes as standard base64.
struct SignSealResult {
  std::string Cert;
  std::string Signature;
  std::string TimeStamp;  // the whole RFC 3161 response, or empty
  Time SignTime{};
  std::string Seal;
  std::string SignAlg;
};

struct VerifyProviders {
  common::provider::CertVerifier* CertVerifier = nullptr;
  common::provider::SealVerifier* SealVerifier = nullptr;
};

struct BatchParam {
  bool EnableThreads = false;
};

struct ListSealFilter {
  std::string CertSn;  // decimal; empty: every certificate
};

struct GenTempSealRequest {
  std::string Pic;
  std::string PicType;
  std::string Cert;
  int32_t SealWidth = 0;
  int32_t SealHeight = 0;
};

// Optional arguments are pointers that may be null.
class SealContext {
 public:
  virtual ~SealContext() = default;
  virtual std::string GetName() = 0;
  virtual Result<std::string> GetSeal(const SealItem& item) = 0;
  virtual Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo& pic,
                                       asn1::ByteView data, const SignSealParam* param,
                                       const VerifyProviders* providers) = 0;
  virtual Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) = 0;
  virtual Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal,
                                          asn1::ByteView data, const SignSealParam* param,
                                          const VerifyProviders* providers) = 0;
  virtual Result<std::vector<SignSealResult>> SignSealBatch(
      const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
      const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) = 0;
  virtual Result<std::string> SignSealHash(const SealItem& item, const std::string& seal,
                                           asn1::ByteView hash, const asn1::SignatureExtInfo& ext,
                                           const SignSealParam* param,
                                           const VerifyProviders* providers) = 0;
  virtual Result<std::string> SignSealSignature(const SealItem& item, const std::string& seal,
                                                asn1::ByteView data, const SignSealParam* param,
                                                const VerifyProviders* providers) = 0;
  virtual Result<std::vector<std::string>> SignSealSignatureBatch(
      const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
      const SignSealParam* param, const BatchParam& batch, const VerifyProviders* providers) = 0;
  virtual Status VerifyCert(const std::string& cert, Time at, const VerifyProviders* providers) = 0;
  virtual Status VerifySeal(const std::string& seal, const std::string& cert, Time at,
                            const VerifyProviders* providers) = 0;
  virtual Status VerifySealBySn(const std::string& sn, Time at,
                                const VerifyProviders* providers) = 0;
  virtual Status VerifySealSignature(const std::string& signature, asn1::ByteView data,
                                     const VerifyProviders* providers) = 0;
  virtual Status VerifySealSignatureHash(const std::string& signature, asn1::ByteView hash,
                                         const VerifyProviders* providers) = 0;
  virtual Status VerifySignSeal(const SignSealResult& result, asn1::ByteView data,
                                const VerifyProviders* providers) = 0;
};

// Offered by the sources that make temporary seals.
class TmpSealContext {
 public:
  virtual ~TmpSealContext() = default;
  virtual Result<std::string> GenTmpSeal(const GenTempSealRequest& request) = 0;
  virtual Result<bool> IsTmpSeal(const std::string& sealSn) = 0;
};

// --- Hooks (in the installed environment, seal_env.h)
// ------------------------------------------------------

class SealLoginer {
 public:
  virtual ~SealLoginer() = default;
  virtual Status Login(const SealItem& item) = 0;
};

class SealSelector {
 public:
  virtual ~SealSelector() = default;
  virtual Result<SealItem> Select(const std::vector<SealItem>& items) = 0;
};

void SetSealLoginer(std::shared_ptr<SealLoginer> hook);
void SetSelector(std::shared_ptr<SealSelector> hook);
std::shared_ptr<SealLoginer> GetSealLoginer();
std::shared_ptr<SealSelector> GetSelector();

// The error of an item that has no key certificate where one is needed.
Error NoKeyCertError(const SealItem& item);

// --- Batches ---------------------------------------------------------------------------------

using SignSealRun = std::function<Result<SignSealResult>(const asn1::Bytes& data)>;
using SignSealSignatureRun = std::function<Result<std::string>(const asn1::Bytes& data)>;

// How many items of a threaded batch run at once, for every batch (seal_env.h: 16 unless
// set).
void SetBatchParallel(int n);  // below 1: the default
int BatchParallel();

// One batch: every item of a threaded run is run, at most BatchParallel() at a time; the
// first error in input order is returned alone. A sequential run stops at the first error.
struct Runner {
  SignSealRun SignSeal;
  SignSealSignatureRun SignSealSignature;
  bool EnableThreads = false;

  Result<std::vector<SignSealResult>> RunSignSeal(const std::vector<asn1::Bytes>& datas) const;
  Result<std::vector<std::string>> RunSignSealSignature(
      const std::vector<asn1::Bytes>& datas) const;
};

// --- Signing with a key certificate ----------------------------------------------------------

// Without a certificate, a signing certificate is chosen (the selection hook when there are
// several) on every call.
class DeviceCertSigner final : public common::provider::Signer {
 public:
  explicit DeviceCertSigner(middleware::CertPtr cert = nullptr) : Cert(std::move(cert)) {}
  Result<std::string> GetCert() override;
  Result<asn1::Bytes> Sign(asn1::ByteView data, common::SignAlg alg) override;

  middleware::CertPtr Cert;

 private:
  Result<middleware::CertPtr> choose();
};

// The key's default (SM2: SM3_SM2 / SM3; else SHA256_RSA / SHA256), replaced by the
// parameter's name when it has one.
Result<common::SignAlg> GetSignAlg(const middleware::Certificate& cert, const SignSealParam* param);
Result<common::DigestAlg> GetDigestAlg(const middleware::Certificate& cert,
                                       const SignSealParam* param);

}  // namespace mw::seal::context
