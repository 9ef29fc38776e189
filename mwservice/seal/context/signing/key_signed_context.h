#pragma once
// What the seal sources share whose signatures are made by the key of the seal's
// certificate: every signing checks the seal and the certificate first, with the request's
// verifiers, the configured ones, or the source's own. A source says what its own verifiers
// are and how a signature gets its time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/seal/context/seal_context.h"

namespace mw::seal::context::signing {

class KeySignedSealContext : public SealContext {
 public:
  KeySignedSealContext(common::provider::CertVerifier* certVerify,
                       common::provider::SealVerifier* sealVerify)
      : CertVerify(certVerify), SealVerify(sealVerify) {}

  Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo& pic,
                               asn1::ByteView data, const SignSealParam* param,
                               const VerifyProviders* providers) override;
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal,
                                  asn1::ByteView data, const SignSealParam* param,
                                  const VerifyProviders* providers) override;
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<asn1::Bytes>& datas,
                                                    const SignSealParam* param,
                                                    const BatchParam& batch,
                                                    const VerifyProviders* providers) override;
  Result<std::string> SignSealHash(const SealItem& item, const std::string& seal,
                                   asn1::ByteView hash, const asn1::SignatureExtInfo& ext,
                                   const SignSealParam* param,
                                   const VerifyProviders* providers) override;
  Result<std::string> SignSealSignature(const SealItem& item, const std::string& seal,
                                        asn1::ByteView data, const SignSealParam* param,
                                        const VerifyProviders* providers) override;
  Result<std::vector<std::string>> SignSealSignatureBatch(
      const SealItem& item, const std::string& seal, const std::vector<asn1::Bytes>& datas,
      const SignSealParam* param, const BatchParam& batch,
      const VerifyProviders* providers) override;
  Status VerifyCert(const std::string& cert, Time at, const VerifyProviders* providers) override;
  Status VerifySeal(const std::string& seal, const std::string& cert, Time at,
                    const VerifyProviders* providers) override;
  Status VerifySealBySn(const std::string& sn, Time at, const VerifyProviders* providers) override;
  Status VerifySealSignature(const std::string& signature, asn1::ByteView data,
                             const VerifyProviders* providers) override;
  Status VerifySealSignatureHash(const std::string& signature, asn1::ByteView hash,
                                 const VerifyProviders* providers) override;
  Status VerifySignSeal(const SignSealResult& result, asn1::ByteView data,
                        const VerifyProviders* providers) override;

  common::provider::CertVerifier* const CertVerify;  // configured; owned by the seal manager
  common::provider::SealVerifier* const SealVerify;

 protected:
  // The verifiers of one call: the request's, else the configured ones, else the source's.
  struct Verifiers {
    std::unique_ptr<common::provider::CertVerifier> ownCert;
    std::unique_ptr<common::provider::SealVerifier> ownSeal;
    common::provider::CertVerifier* cert = nullptr;
    common::provider::SealVerifier* seal = nullptr;
  };
  Verifiers choose(const VerifyProviders* providers);
  virtual std::unique_ptr<common::provider::CertVerifier> defaultCertVerifier() = 0;
  // chosenCert: the certificate verifier of the same call.
  virtual std::unique_ptr<common::provider::SealVerifier> defaultSealVerifier(
      common::provider::CertVerifier* chosenCert) = 0;

  // The time of a seal signature: a sign time or a time-stamp signer, which the signer
  // keeps alive until the signature is made.
  virtual Status setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                             const SignSealParam* param,
                             std::unique_ptr<common::provider::TimeStampSigner>& signer) = 0;
  // The time of a raw signature, after the key has signed: SignTime, or a time-stamp over
  // the data (which must be one that can be checked later).
  virtual Status stampSignSeal(SignSealResult& r, asn1::ByteView data,
                               const SignSealParam* param) = 0;
  // The document property written into a digest's seal signature; none by default.
  virtual std::string propertyInfo(const asn1::SignatureExtInfo&) { return {}; }

 private:
  struct Prepared;
  Result<Prepared> prepare(const SealItem& item, const std::string& seal,
                           const SignSealParam* param, const VerifyProviders* providers);
  Result<std::string> signOne(const Prepared& p, asn1::SignatureCreateParam cp,
                              const SignSealParam* param);
  Result<SignSealResult> signSealOne(const SealItem& item, const std::string& certB64,
                                     const std::string& seal, common::SignAlg alg,
                                     asn1::ByteView data, const SignSealParam* param);
  Status verifySignature(const std::string& signature, std::optional<asn1::Bytes> data,
                         std::optional<asn1::Bytes> hash, const VerifyProviders* providers);
};

// Standard base64 of bytes.
std::string ToB64(asn1::ByteView bytes);
// Whether a listing with the filter takes the certificate: its decimal serial ("<nil>"
// without one) must equal the filter's, when the filter has one.
bool PassesFilter(const ListSealFilter* filter, const middleware::Certificate& cert);
// The bytes a time-stamp request covers: the data (digested once more first with hashFirst),
// or the digest when there is no data.
Result<asn1::Bytes> StampSource(const common::provider::TimeStampRequestData& r, bool hashFirst);

}  // namespace mw::seal::context::signing
