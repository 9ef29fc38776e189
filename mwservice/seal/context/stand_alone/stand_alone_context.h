#pragma once
// The seal source of the seals stored in the applications of the user's keys: it lists each
// under the signing certificates of its application that hold it, signs with the certificate
// of the item, and verifies with the request's verifiers, the configured ones, or the local
// ones.

#include <memory>
#include <string>
#include <vector>

#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/signing/key_signed_context.h"

namespace mw::seal::context::stand_alone {

class SealContextStandAlone : public signing::KeySignedSealContext {
 public:
  explicit SealContextStandAlone(config::StandAloneConfig c,
                                 common::provider::CertVerifier* certVerify = nullptr,
                                 common::provider::SealVerifier* sealVerify = nullptr)
      : KeySignedSealContext(certVerify, sealVerify), Config(std::move(c)) {}

  std::string GetName() override { return Config.Name; }
  Result<std::string> GetSeal(const SealItem& item) override;
  // Never fails: an application without a readable index lists nothing. A seal goes under
  // each signing certificate (after the filter) that holds it; one whose file is unreadable
  // or names none of the application's certificates goes under each of them.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;

  const config::StandAloneConfig Config;

 protected:
  // Local verifiers over the configured chains.
  std::unique_ptr<common::provider::CertVerifier> defaultCertVerifier() override;
  std::unique_ptr<common::provider::SealVerifier> defaultSealVerifier(
      common::provider::CertVerifier* chosenCert) override;
  // The local time, or a stamp of the configured authority when the caller asks.
  Status setSignTime(asn1::SignatureCreateParam& cp, const std::string& formatType,
                     const SignSealParam* param,
                     std::unique_ptr<common::provider::TimeStampSigner>& signer) override;
  Status stampSignSeal(SignSealResult& r, asn1::ByteView data, const SignSealParam* param) override;
  // A digest's seal signature carries the document's property.
  std::string propertyInfo(const asn1::SignatureExtInfo& ext) override;
};

}  // namespace mw::seal::context::stand_alone
