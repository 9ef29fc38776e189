#pragma once
// The interfaces through which seal sources, verification contexts and time-stamp clients are
// plugged together, and the certificate verifier that accepts everything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/error.h"

namespace mw::common::provider {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Time = std::chrono::system_clock::time_point;

class CertVerifier {
 public:
  virtual ~CertVerifier() = default;
  // Whether the certificate (base64 DER) was valid at that time.
  virtual Status Verify(std::string_view certB64, Time at) = 0;
};

// The data to time-stamp, or its digest made with HashAlg when there is no data. An empty
// document is data: it is stamped, and checked, as the digest of nothing.
struct TimeStampRequestData {
  std::optional<Bytes> Data;
  Bytes Hash;
  common::DigestAlg HashAlg = 0;
};

class TimeStampSigner {
 public:
  virtual ~TimeStampSigner() = default;
  // The time-stamp as base64 text.
  virtual Result<std::string> Sign(const TimeStampRequestData& request) = 0;
};

class SealVerifier {
 public:
  virtual ~SealVerifier() = default;
  virtual Status Verify(std::string_view sealB64, Time at, std::string_view signerCertB64) = 0;
  virtual Status VerifyBySn(std::string_view sealSn, Time at) = 0;
};

class Signer {
 public:
  virtual ~Signer() = default;
  // The signer's certificate as base64 DER.
  virtual Result<std::string> GetCert() = 0;
  // The signature of data with a signature algorithm code (1 SM3 with SM2, 2 SHA-1 with RSA,
  // 3 SHA-256 with RSA).
  virtual Result<Bytes> Sign(ByteView data, common::SignAlg alg) = 0;
};

// Accepts every certificate at every time: for verification that is given no verifier.
class NoneCertVerifier final : public CertVerifier {
 public:
  Status Verify(std::string_view certB64, Time at) override;
};

}  // namespace mw::common::provider
