#pragma once
// The contexts that pages name in their requests: configured access to a verification, a
// time-stamp, an evidence-store or a mobile-key service. Certificates, signatures and time-stamp
// responses travel as Base64 text; data and hashes as bytes. Signature algorithms: 1 SM3_SM2, 2
// SHA1_RSA, 3 SHA256_RSA; digests: 1 SM3, 2 SHA1, 3 SHA256, 4 MD5.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::ws::context {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class VerifyContext {
 public:
  virtual ~VerifyContext() = default;
  virtual std::string GetName() const = 0;
  virtual std::string GetProvider() const = 0;
  // verifyType: what the page asked for (1 when it gave nothing).
  virtual Status VerifyCert(std::string_view cert, int verifyType) = 0;
  // time: seconds since 1970-01-01 UTC.
  virtual Status VerifyCertAtTime(std::string_view cert, int64_t time) = 0;
  virtual Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                                int signAlg, int verifyType) = 0;
  virtual Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                            int signAlg) = 0;
  virtual Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                                int signAlg) = 0;
};

class TimeStampContext {
 public:
  virtual ~TimeStampContext() = default;
  virtual int GetDefaultHashAlg() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetProvider() const = 0;
  // Base64 of the authority's DER response.
  virtual Result<std::string> SignTimeStamp(ByteView data, int digestAlg, bool hasCert) = 0;
  virtual Result<std::string> SignTimeStampHash(ByteView hash, int digestAlg, bool hasCert) = 0;
  // cert: the page's certificate of the authority, or empty for the one the token carries.
  virtual Status VerifySignTimeStamp(std::string_view timeStamp, ByteView data,
                                     std::string_view cert, int digestAlg) = 0;
  virtual Status VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash,
                                         std::string_view cert, int digestAlg) = 0;
};

// The evidence store.
class StoreContext {
 public:
  virtual ~StoreContext() = default;
  virtual std::string GetName() const = 0;
  // The stored evidence with its verification as the JSON text the page receives; none when
  // the service answered without it.
  virtual Result<std::optional<std::string>> Read(std::string_view evidId, bool verify) = 0;
  // The id under which the service keeps the evidence.
  virtual Result<std::string> Save(std::string_view type, std::string_view data, bool verify) = 0;
};

struct LoginResult {
  std::string cert;
  std::string signature;
  std::string userId;
};

struct SignResult {
  std::string cert;
  std::string signature;
};

struct CommonLoginResult {
  std::string cert;
  std::string signature;
  std::string type;
  std::string userId;
  std::string token;
};

// The mobile key of the mobile cloud-signing service.
class MKeyContext {
 public:
  virtual ~MKeyContext() = default;
  virtual Result<CommonLoginResult> CommonLogin(ByteView random, std::string_view appName,
                                                std::string_view loginType) = 0;
  virtual Result<LoginResult> Login(ByteView random) = 0;
  virtual Result<SignResult> Sign(ByteView data, std::string_view userId) = 0;
};

}  // namespace mw::ws::context
