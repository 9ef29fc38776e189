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
  if (!der) return tl::unexpected(der.error());
  der::Reader r(View(*der));
  if (r.AtEnd()) return Fail("时间戳证书为空");
  while (!r.AtEnd()) {
    auto e = r.Next(der::kSequenceTag);
    if (!e) return tl::unexpected(e.error());
    auto cert = crypto::ParseX509(e->raw);
    if (!cert) return tl::unexpected(cert.error());
    out.push_back(std::move(*cert));
  }
  return out;
}

// Steps shared by every check: a granted response whose token verifies over its own
// certificates and the extra ones, and whose authority certificate the verifier accepts.
Result<TSTInfo> CheckToken(ByteView respDer, std::string_view certs,
                           provider::CertVerifier& verifier) {
  auto resp = ParseTimeStampResp(respDer);
  if (!resp) return tl::unexpected(resp.error());
  auto sd = ReadToken(*resp);
  if (!sd) return tl::unexpected(sd.error());
  auto extra = ReadCerts(certs);
  if (!extra) return tl::unexpected(extra.error());
  for (auto& c : *extra) sd->certificates.push_back(std::move(c));
  if (auto ok = middleware::pkcs7::VerifySignedData(*sd, {}, false); !ok)
    return tl::unexpected(ok.error());
  auto info = TSTInfoOf(*sd);
  if (!info) return tl::unexpected(info.error());
  if (sd->certificates.empty()) return Fail("时间戳中不包含证书");
  const Bytes& der = sd->certificates.front().der;
  std::string certB64 =
      common::Base64Encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  if (auto st = verifier.Verify(certB64, info->GenTime.ToSystemTime()); !st)
    return tl::unexpected(st.error());
  return info;
}

Status CheckSourceImprint(const TSTInfo& info, std::optional<ByteView> source, bool twice) {
  if (!source) return {};
  auto alg = info.GetHashAlg();
  if (!alg) return tl::unexpected(alg.error());
  auto digest = middleware::Digest(*alg, *source);
  if (!digest) return tl::unexpected(digest.error());
  if (twice) {
    digest = middleware::Digest(*alg, *digest);
    if (!digest) return tl::unexpected(digest.error());
  }
  if (*digest != info.Imprint.HashedMessage)
    return Fail(twice ? "时间戳原文摘要不一致" : "原文摘要不一致");
  return {};
}

Status WithSource(ByteView resp, std::optional<ByteView> source, std::string_view certs,
                  provider::CertVerifier& verifier, bool twice) {
  auto info = CheckToken(resp, certs, verifier);
  if (!info) return tl::unexpected(info.error());
  return CheckSourceImprint(*info, source, twice);
}

template <class Check>
Status FromB64(std::string_view respB64, Check&& check) {
  auto der = common::Base64Decode(respB64);
  if (!der) return tl::unexpected(der.error());
  return check(View(*der));
}

}  // namespace

Status VerifyTimeStampRespWithCert(ByteView resp, common::DigestAlg alg, ByteView hash,
                                   std::string_view certs, provider::CertVerifier& verifier) {
  auto info = CheckToken(resp, certs, verifier);
  if (!info) return tl::unexpected(info.error());
  auto tokenAlg = info->GetHashAlg();
  if (!tokenAlg) return tl::unexpected(tokenAlg.error());
  if (*tokenAlg != alg) return Fail("摘要算法不一致");
  if (!std::equal(hash.begin(), hash.end(), info->Imprint.HashedMessage.begin(),
                  info->Imprint.HashedMessage.end()))
    return Fail("原文摘要不一致");
  return {};
}

Status VerifyTimeStampRespWithSource(ByteView resp, std::optional<ByteView> source,
                                     provider::CertVerifier& verifier) {
  return WithSource(resp, source, {}, verifier, false);
}

Status VerifyTimeStampRespWithSourceAndCert(ByteView resp, std::optional<ByteView> source,
                                            std::string_view certs,
                                            provider::CertVerifier& verifier) {
  return WithSource(resp, source, certs, verifier, false);
}

Status VerifyTimeStampRespWithSourceTwice(ByteView resp, std::optional<ByteView> source,
                                          provider::CertVerifier& verifier) {
  return WithSource(resp, source, {}, verifier, true);
}

Status VerifyTimeStampRespB64WithSource(std::string_view resp, std::optional<ByteView> source,
                                        provider::CertVerifier& verifier) {
  return FromB64(
      resp, [&](ByteView der) { return VerifyTimeStampRespWithSource(der, source, verifier); });
}

Status VerifyTimeStampRespB64WithSourceAndCert(std::string_view resp,
                                               std::optional<ByteView> source,
                                               std::string_view certs,
                                               provider::CertVerifier& verifier) {
  return FromB64(resp, [&](ByteView der) {
    return VerifyTimeStampRespWithSourceAndCert(der, source, certs, verifier);
  });
}

Status VerifyTimeStampRespB64WithSourceTwice(std::string_view resp, std::optional<ByteView> source,
                                             provider::CertVerifier& verifier) {
  return FromB64(resp, [&](ByteView der) {
    return VerifyTimeStampRespWithSourceTwice(der, source, verifier);
  });
}

}  // namespace mw::timestamp
