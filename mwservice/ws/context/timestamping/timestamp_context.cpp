#include "mwservice/ws/context/timestamping/timestamp_context.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/common/sp/server_pool.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::ws::context::timestamping {

namespace {

using SignFn = Result<std::string> (*)(timestamp::TimeStampSigner&, timestamp::ByteView,
                                       common::DigestAlg, bool);

// Runs one signing through the configured address; the text of the attempt that succeeded, the
// response as received. An authority's refusal, or an answer that is no response with a
// readable token, is that attempt's failure.
Result<std::string> SignThrough(const std::string& url, SignFn sign, ByteView in, int alg,
                                bool hasCert) {
  std::string out;
  auto st = common::sp::Run(url, [&](const std::string& server) -> Status {
    timestamp::DefaultTimeStampSigner signer(server);
    MW_TRY_ASSIGN(auto&& r, sign(signer, in, alg, hasCert));
    MW_TRY(timestamp::UsableTimeStampRespB64(r));
    out = std::move(r);
    return {};
  });
  MW_TRY(st);
  return out;
}

}  // namespace

Result<int> GetDigestAlgByName(std::string_view name) {
  std::string upper(name);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (upper == "MD5") return common::kDigestMD5;
  if (upper == "SM3") return common::kDigestSM3;
  if (upper == "SHA1") return common::kDigestSHA1;
  if (upper == "SHA256") return common::kDigestSHA256;
  return Fail("不支持的算法：" + upper);
}

int TsTimeStampContext::GetDefaultHashAlg() const {
  return GetDigestAlgByName(c_.hashAlg).value_or(common::kDigestSM3);
}

Result<std::string> TsTimeStampContext::SignTimeStamp(ByteView data, int digestAlg, bool hasCert) {
  return SignThrough(c_.url, &timestamp::SignTimeStampWithSource, data, digestAlg, hasCert);
}

Result<std::string> TsTimeStampContext::SignTimeStampHash(ByteView hash, int digestAlg,
                                                          bool hasCert) {
  return SignThrough(c_.url, &timestamp::SignTimeStampWithHash, hash, digestAlg, hasCert);
}

Status TsTimeStampContext::VerifySignTimeStamp(std::string_view timeStamp, ByteView data,
                                               std::string_view cert, int) {
  common::provider::NoneCertVerifier none;
  return timestamp::VerifyTimeStampRespB64WithSourceAndCert(timeStamp, data, cert, none);
}

Status TsTimeStampContext::VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash,
                                                   std::string_view cert, int digestAlg) {
  MW_TRY_ASSIGN(auto&& resp, common::Base64Decode(timeStamp));
  common::provider::NoneCertVerifier none;
  ByteView der(reinterpret_cast<const uint8_t*>(resp.data()), resp.size());
  return timestamp::VerifyTimeStampRespWithCert(der, digestAlg, hash, cert, none);
}

}  // namespace mw::ws::context::timestamping
