#pragma once
// Private to this module: owners of OpenSSL objects and the error text of a failed call.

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

#include "mwservice/common/error.h"

namespace mw::crypto::ossl {

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Free<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Free<EC_POINT, EC_POINT_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;

// The first queued OpenSSL error as text (the queue is cleared), or fallback when none is queued.
inline std::string LastError(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : fallback;
}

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
