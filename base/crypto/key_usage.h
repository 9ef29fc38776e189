#pragma once
// The key-usage bits of a certificate, as RFC 5280 numbers them: what the service reads from
// certificates and what the test certificates are made with.

#include <cstdint>

namespace base::crypto {

enum KeyUsage : uint32_t {
  kDigitalSignature = 1u << 0,
  kContentCommitment = 1u << 1,  // once called non-repudiation
  kKeyEncipherment = 1u << 2,
  kDataEncipherment = 1u << 3,
  kKeyAgreement = 1u << 4,
  kKeyCertSign = 1u << 5,
  kCrlSign = 1u << 6,
  kEncipherOnly = 1u << 7,
  kDecipherOnly = 1u << 8,
};

}  // namespace base::crypto
