#pragma once
// The RFC 3161 client: requests over data or a ready digest, the exchange with a time-stamp
// authority, the parsed response with its token and TSTInfo, and the checks of a response
// against what it should cover. Stateless: every operation works on its arguments alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/der/der.h"
#include "mwservice/common/error.h"
#include "mwservice/common/provider/provider.h"

namespace mw::timestamp {

using common::der::Bytes;
using common::der::ByteView;

// The nonce of every request. Nothing compares it in the answer: a response is bound to its
// data by the imprint, which every check compares.
inline constexpr int64_t kNonce = 42;

// Carries a DER request to an authority and returns the DER answer.
class TimeStampSigner {
 public:
  virtual ~TimeStampSigner() = default;
  virtual Result<Bytes> Sign(ByteView request) = 0;
};

// The HTTP(S) exchange with the authority at ServerUrl: a plain URL, or "sp:" and the name of
// a server pool. An answer whose HTTP status is not 2xx is an error naming the status line, so
// that a pool moves on to its next server and an error page is never taken for a stamp.
class DefaultTimeStampSigner final : public TimeStampSigner {
 public:
  explicit DefaultTimeStampSigner(std::string serverUrl) : ServerUrl(std::move(serverUrl)) {}
  Result<Bytes> Sign(ByteView request) override;

  std::string ServerUrl;
};

// ---- Requests ----

// The object identifier of a digest code (1 SM3, 2 SHA-1, 3 SHA-256, 4 MD5); other codes fail
// with "不支持的摘要算法".
Result<common::der::Oid> DigestOid(common::DigestAlg alg);

Result<Bytes> CreateTimeStampReq(ByteView hash, common::DigestAlg alg, bool certReq,
                                 const std::optional<common::der::Oid>& policy, int64_t nonce);
Result<Bytes> CreateTimeStampReqWithHash(ByteView hash, common::DigestAlg alg, bool certReq);
Result<Bytes> CreateTimeStampReqWithSource(ByteView data, common::DigestAlg alg, bool certReq);

// The whole response in standard base64.
Result<std::string> SignTimeStampWithSource(TimeStampSigner& signer, ByteView data,
                                            common::DigestAlg alg, bool certReq);
Result<std::string> SignTimeStampWithHash(TimeStampSigner& signer, ByteView hash,
                                          common::DigestAlg alg, bool certReq);

// ---- Responses ----

struct MessageImprint {
  common::der::Oid HashAlgorithm;
  Bytes HashedMessage;
};

struct TSTInfo {
  int64_t Version = 0;
  common::der::Oid Policy;
  MessageImprint Imprint;
  common::der::Integer SerialNumber;
  common::der::Time GenTime;

  // The digest code of the imprint; exact identifiers only, else "不支持的算法".
  Result<common::DigestAlg> GetHashAlg() const;
};

struct PKIStatusInfo {
  int64_t Status = 0;
  std::vector<std::string> StatusString;
  std::optional<common::der::BitString> FailInfo;
};

struct TimeStampResp {
  PKIStatusInfo Status;
  std::optional<Bytes> TimeStampToken;  // the token's DER as received

  // Status 0 or 1 and a readable token, else "时间戳回应状态失败" or the reader's error.
  Result<TSTInfo> GetTSTInfo() const;
  // The first certificate the token carries, base64 of its DER; "时间戳中不包含证书" without.
  Result<std::string> GetCert() const;
};

// Bytes after the response's outer SEQUENCE are ignored.
Result<TimeStampResp> ParseTimeStampResp(ByteView der);
Result<TimeStampResp> ParseTimeStampRespB64(std::string_view b64);

// A time-stamp signer's base64 answer as response bytes, when the stamp is usable: it reads as a
// response, its status is 0 or 1 and its token reads. Otherwise the reader's error or
// "时间戳回应状态失败", so that no signature is made around a stamp nobody can check.
Result<Bytes> UsableTimeStampRespB64(std::string_view b64);

// ---- Verification: success is no error ----
// certs: base64 of one or more DER certificates laid end to end, added after the token's own;
// empty: none. A source given as none skips the imprint check; an empty one is digested.

Status VerifyTimeStampRespWithCert(ByteView resp, common::DigestAlg alg, ByteView hash,
                                   std::string_view certs,
                                   common::provider::CertVerifier& verifier);
Status VerifyTimeStampRespWithSource(ByteView resp, std::optional<ByteView> source,
                                     common::provider::CertVerifier& verifier);
Status VerifyTimeStampRespWithSourceAndCert(ByteView resp, std::optional<ByteView> source,
                                            std::string_view certs,
                                            common::provider::CertVerifier& verifier);
// The stamp covers the digest of the source's digest, both under the token's digest.
Status VerifyTimeStampRespWithSourceTwice(ByteView resp, std::optional<ByteView> source,
                                          common::provider::CertVerifier& verifier);

Status VerifyTimeStampRespB64WithSource(std::string_view resp, std::optional<ByteView> source,
                                        common::provider::CertVerifier& verifier);
Status VerifyTimeStampRespB64WithSourceAndCert(std::string_view resp,
                                               std::optional<ByteView> source,
                                               std::string_view certs,
                                               common::provider::CertVerifier& verifier);
Status VerifyTimeStampRespB64WithSourceTwice(std::string_view resp, std::optional<ByteView> source,
                                             common::provider::CertVerifier& verifier);

}  // namespace mw::timestamp
