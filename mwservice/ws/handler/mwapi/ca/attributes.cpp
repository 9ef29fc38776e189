#include "mwservice/ws/handler/mwapi/ca/attributes.h"

#include "mwservice/common/der/writer.h"

namespace mw::ws::handler::mwapi::ca {

Result<std::vector<middleware::Bytes>> CreateCfcaRsaAttributes(
    const middleware::KeyPairPublicKey& key, const std::string& challengePassword) {
  const auto* rsa = std::get_if<middleware::skf::RsaPublicKey>(&key);
  if (rsa == nullptr) return Fail("错误的公钥类型");
  std::vector<middleware::Bytes> out;

  common::der::Writer challenge;
  challenge.Sequence([&](common::der::Writer& a) {
    a.WriteOid(common::der::Oid::Literal("1.2.840.113549.1.9.7"));
    a.WriteText(common::der::kPrintableString, challengePassword);
  });
  MW_TRY_ASSIGN(auto&& first, std::move(challenge).Finish());
  out.push_back(std::move(first));

  const auto numbers = rsa->ToRsaPublicKey();
  common::der::Writer pkcs1;
  pkcs1.Sequence([&](common::der::Writer& s) {
    s.WriteInteger(common::der::Integer::FromUnsigned(numbers.Modulus));
    s.WriteInteger(static_cast<int64_t>(numbers.Exponent));
  });
  MW_TRY_ASSIGN(auto&& rsaDer, std::move(pkcs1).Finish());
  // CfcaTempPubKey: V1 INTEGER (1), V2 OCTET STRING (the RSAPublicKey).
  common::der::Writer temp;
  temp.Sequence([&](common::der::Writer& s) {
    s.WriteInteger(int64_t{1});
    s.WriteOctetString(rsaDer);
  });
  MW_TRY_ASSIGN(auto&& tempDer, std::move(temp).Finish());
  common::der::Writer attr;
  attr.Sequence([&](common::der::Writer& a) {
    a.WriteOid(common::der::Oid::Literal("1.2.840.113549.1.9.63"));
    a.WriteOctetString(tempDer);
  });
  MW_TRY_ASSIGN(auto&& second, std::move(attr).Finish());
  out.push_back(std::move(second));
  return out;
}

}  // namespace mw::ws::handler::mwapi::ca
