#pragma once
// Private to this module: OpenSSL helpers over the base library's owners (base/crypto/ossl.h).

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "base/crypto/ossl.h"
#include "mwservice/common/error.h"

namespace mw::crypto::ossl {

// The owners and the error text are the base library's.
using namespace base::crypto;  // NOLINT: this module's own names for them

// A public key built from parameters (keyType "SM2" or "RSA").
inline PKey FromParams(const char* keyType, OSSL_PARAM_BLD* bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  return PKey(raw);
}

// Public-key encryption through a context made ready for it; errors start with prefix.
inline Result<std::vector<uint8_t>> Encrypt(EVP_PKEY_CTX* ctx, std::span<const uint8_t> plain,
                                            const std::string& prefix) {
  size_t n = 0;
  if (EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size()) != 1) {
    return Fail(prefix + LastError("encryption failed"));
  }
  std::vector<uint8_t> out(n);
  if (EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size()) != 1) {
    return Fail(prefix + LastError("encryption failed"));
  }
  out.resize(n);
  return out;
}

}  // namespace mw::crypto::ossl
