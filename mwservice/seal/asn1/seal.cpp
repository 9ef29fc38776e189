#include "mwservice/seal/asn1/seal.h"

#include <algorithm>
#include <sstream>

#include "mwservice/common/base64.h"
#include "mwservice/seal/asn1/cert_seal.h"
#include "mwservice/seal/asn1/seal_tx.h"

namespace mw::seal::asn1 {
namespace {

template <class T>
Result<std::unique_ptr<SealParser>> Hand(Result<T> r) {
  MW_TRY(r);
  return std::unique_ptr<SealParser>(std::make_unique<T>(std::move(*r)));
}

}  // namespace

std::string SealParser::String() const {
  std::ostringstream out;
  Print(out, 0);
  return out.str();
}

Result<std::unique_ptr<SealParser>> ParseSealFormat(ByteView der, std::string_view format) {
  if (format == "GM") return Hand(ParseSealGm(der));
  if (format == "GB") return Hand(ParseSealGb(der));
  if (format == "TX") return Hand(ParseSealTx(der));
  return Fail("不支持的印章格式类型:" + std::string(format));
}

Result<std::unique_ptr<SealParser>> ParseSeal(ByteView der) {
  for (std::string_view format : {"GM", "TX"}) {
    auto seal = ParseSealFormat(der, format);
    if (seal) return seal;
  }
  return ParseSealFormat(der, "GB");
}

Result<std::unique_ptr<SealParser>> ParseSealB64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(text));
  return ParseSeal(AsBytes(bytes));
}

Status VerifySealHolder(const SealParser& seal, std::string_view certB64) {
  if (const auto* tx = dynamic_cast<const SealDataTx*>(&seal)) {
    return tx->VerifyCertBinding(certB64);
  }
  MW_TRY_ASSIGN(auto&& users, seal.GetUserCerts());
  if (std::find(users.begin(), users.end(), certB64) == users.end())
    return Fail("印章不被签章人持有");
  return {};
}

Status VerifySeal(ByteView der, const SealVerifyOptions* options) {
  static const SealVerifyOptions none;
  const SealVerifyOptions& o = options ? *options : none;
  common::provider::NoneCertVerifier acceptAll;
  common::provider::CertVerifier& verifier = o.CertVerifier ? *o.CertVerifier : acceptAll;
  auto at =
      o.Time == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : o.Time;
  MW_TRY_ASSIGN(auto&& seal, ParseSeal(der));
  const SealParser& s = *seal;
  const auto* tx = dynamic_cast<const SealDataTx*>(&s);

  if (auto maker = s.GetIssuerCert(); maker && !maker->empty()) {
    MW_TRY(verifier.Verify(*maker, s.GetIssuerTime().ToSystemTime()));
  }
  if (!o.SignerCert.empty()) MW_TRY(VerifySealHolder(s, o.SignerCert));
  if (auto start = s.GetStartTime(); start && at < start->ToSystemTime()) return Fail("印章未生效");
  if (auto end = s.GetEndTime(); end && at > end->ToSystemTime()) return Fail("印章已过期");
  if (tx && !o.IssuerCert.empty()) return tx->VerifySignatureWithIssuerCert(o.IssuerCert);
  return s.VerifySignature();
}

Status VerifySealB64(std::string_view text, const SealVerifyOptions* options) {
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(text));
  return VerifySeal(AsBytes(bytes), options);
}

}  // namespace mw::seal::asn1
