#include "mwservice/ws/handler/mw/ca/attributes.h"

#include "mwservice/common/der/writer.h"

namespace mw::handler::mwapi::ca {

Result<std::vector<middleware::Bytes>> CreateCfcaRsaAttributes(
    const middleware::KeyPairPublicKey& key, const std::string& challengePassword) {
  const auto* rsa = std::get_if<skf::RsaPublicKey>(&key);
  if (rsa == nullptr) return Fail("错误的公钥类型");
  std::vector<middleware::Bytes> out;

  der::Writer challenge;
  challenge.Sequence([&](der::Writer& a) {
    a.WriteOid(der::Oid::Literal("1.2.840.113549.1.9.7"));
    a.WriteText(der::kPrintableString, challengePassword);
  });
  MW_TRY_ASSIGN(auto&& first, std::move(challenge).Finish());
  out.push_back(std::move(first));

  const auto numbers = rsa->ToRsaPublicKey();
  der::Writer pkcs1;
  pkcs1.Sequence([&](der::Writer& s) {
    s.WriteInteger(der::Integer::FromUnsigned(numbers.Modulus));
    s.WriteInteger(static_cast<int64_t>(numbers.Exponent));
  });
  MW_TRY_ASSIGN(auto&& rsaDer, std::move(pkcs1).Finish());
  // CfcaTempPubKey: V1 INTEGER (1), V2 OCTET STRING (the RSAPublicKey).
  der::Writer temp;
  temp.Sequence([&](der::Writer& s) {
    s.WriteInteger(int64_t{1});
    s.WriteOctetString(rsaDer);
  });
  MW_TRY_ASSIGN(auto&& tempDer, std::move(temp).Finish());
  der::Writer attr;
  attr.Sequence([&](der::Writer& a) {
    a.WriteOid(der::Oid::Literal("1.2.840.113549.1.9.63"));
    a.WriteOctetString(tempDer);
  });
  MW_TRY_ASSIGN(auto&& second, std::move(attr).Finish());
  out.push_back(std::move(second));
  return out;
}

}  // namespace mw::handler::mwapi::ca
