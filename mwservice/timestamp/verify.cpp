#include <algorithm>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/pkcs7_verify.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/timestamp/timestamp.h"
#include "mwservice/timestamp/token.h"

namespace mw::timestamp {

namespace {

ByteView View(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Certificates in base64 of DER laid end to end; empty text: none.
Result<std::vector<crypto::X509Certificate>> ReadCerts(std::string_view certsB64) {
  std::vector<crypto::X509Certificate> out;
  if (certsB64.empty()) return out;
  auto der = common::Base64Decode(certsB64);
  MW_TRY(der);
  common::der::Reader r(View(*der));
  if (r.AtEnd()) return Fail("时间戳证书为空");
  while (!r.AtEnd()) {
    MW_TRY_ASSIGN(auto&& e, r.Next(common::der::kSequenceTag));
    MW_TRY_ASSIGN(auto&& cert, crypto::ParseX509(e.raw));
    out.push_back(std::move(cert));
  }
  return out;
}

// Steps shared by every check: a granted response whose token verifies over its own
// certificates and the extra ones, and whose authority certificate the verifier accepts.
Result<TSTInfo> CheckToken(ByteView respDer, std::string_view certs,
                           common::provider::CertVerifier& verifier) {
  MW_TRY_ASSIGN(auto&& resp, ParseTimeStampResp(respDer));
  MW_TRY_ASSIGN(auto&& sd, ReadToken(resp));
  MW_TRY_ASSIGN(auto&& extra, ReadCerts(certs));
  for (auto& c : extra) sd.certificates.push_back(std::move(c));
  MW_TRY(middleware::pkcs7::VerifySignedData(sd, {}, false));
  auto info = TSTInfoOf(sd);
  MW_TRY(info);
  if (sd.certificates.empty()) return Fail("时间戳中不包含证书");
  const Bytes& der = sd.certificates.front().der;
  std::string certB64 =
      common::Base64Encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  MW_TRY(verifier.Verify(certB64, info->GenTime.ToSystemTime()));
  return info;
}

Status CheckSourceImprint(const TSTInfo& info, std::optional<ByteView> source, bool twice) {
  if (!source) return {};
  MW_TRY_ASSIGN(auto&& alg, info.GetHashAlg());
  auto digest = middleware::Digest(alg, *source);
  MW_TRY(digest);
  if (twice) {
    digest = middleware::Digest(alg, *digest);
    MW_TRY(digest);
  }
  if (*digest != info.Imprint.HashedMessage)
    return Fail(twice ? "时间戳原文摘要不一致" : "原文摘要不一致");
  return {};
}

Status WithSource(ByteView resp, std::optional<ByteView> source, std::string_view certs,
                  common::provider::CertVerifier& verifier, bool twice) {
  MW_TRY_ASSIGN(auto&& info, CheckToken(resp, certs, verifier));
  return CheckSourceImprint(info, source, twice);
}

template <class Check>
Status FromB64(std::string_view respB64, Check&& check) {
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(respB64));
  return check(View(der));
}

}  // namespace

Status VerifyTimeStampRespWithCert(ByteView resp, common::DigestAlg alg, ByteView hash,
                                   std::string_view certs,
                                   common::provider::CertVerifier& verifier) {
  MW_TRY_ASSIGN(auto&& info, CheckToken(resp, certs, verifier));
  MW_TRY_ASSIGN(auto&& tokenAlg, info.GetHashAlg());
  if (tokenAlg != alg) return Fail("摘要算法不一致");
  if (!std::equal(hash.begin(), hash.end(), info.Imprint.HashedMessage.begin(),
                  info.Imprint.HashedMessage.end()))
    return Fail("原文摘要不一致");
  return {};
}

Status VerifyTimeStampRespWithSource(ByteView resp, std::optional<ByteView> source,
                                     common::provider::CertVerifier& verifier) {
  return WithSource(resp, source, {}, verifier, false);
}

Status VerifyTimeStampRespWithSourceAndCert(ByteView resp, std::optional<ByteView> source,
                                            std::string_view certs,
                                            common::provider::CertVerifier& verifier) {
  return WithSource(resp, source, certs, verifier, false);
}

Status VerifyTimeStampRespWithSourceTwice(ByteView resp, std::optional<ByteView> source,
                                          common::provider::CertVerifier& verifier) {
  return WithSource(resp, source, {}, verifier, true);
}

Status VerifyTimeStampRespB64WithSource(std::string_view resp, std::optional<ByteView> source,
                                        common::provider::CertVerifier& verifier) {
  return FromB64(
      resp, [&](ByteView der) { return VerifyTimeStampRespWithSource(der, source, verifier); });
}

Status VerifyTimeStampRespB64WithSourceAndCert(std::string_view resp,
                                               std::optional<ByteView> source,
                                               std::string_view certs,
                                               common::provider::CertVerifier& verifier) {
  return FromB64(resp, [&](ByteView der) {
    return VerifyTimeStampRespWithSourceAndCert(der, source, certs, verifier);
  });
}

Status VerifyTimeStampRespB64WithSourceTwice(std::string_view resp, std::optional<ByteView> source,
                                             common::provider::CertVerifier& verifier) {
  return FromB64(resp, [&](ByteView der) {
    return VerifyTimeStampRespWithSourceTwice(der, source, verifier);
  });
}

}  // namespace mw::timestamp
