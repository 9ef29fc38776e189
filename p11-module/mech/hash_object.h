#pragma once
// A running digest of MD2, MD5, SHA-1, SHA-256, SHA-384 or SHA-512 (the module's hash
// objects): OpenSSL's EVP for all but MD2, which comes from nettle.

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <span>

namespace p11::mech {

class HashObject {
 public:
  // None for any other mechanism.
  static std::unique_ptr<HashObject> Make(CK_MECHANISM_TYPE mechanism);
  virtual ~HashObject() = default;
  virtual bool Update(std::span<const uint8_t> data) = 0;
  virtual size_t Length() const = 0;
  // Writes Length() bytes; the object is spent afterwards.
  virtual bool Final(uint8_t* out) = 0;
};

}  // namespace p11::mech
