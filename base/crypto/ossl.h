#pragma once
// Owners of OpenSSL objects and the text of a failed call, for every module that calls OpenSSL
// (the service's cryptography, the PKCS#11 module, the soft key and its certificate maker).

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace base::crypto {

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
template <class T, void (*F)(T*)>
using Owner = std::unique_ptr<T, Free<T, F>>;

using PKey = Owner<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtx = Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Bn = Owner<BIGNUM, BN_free>;
// A number that held a secret (a private scalar): its bytes are wiped as it is freed.
using SecretBn = Owner<BIGNUM, BN_clear_free>;
using BnCtx = Owner<BN_CTX, BN_CTX_free>;
using Group = Owner<EC_GROUP, EC_GROUP_free>;
using Point = Owner<EC_POINT, EC_POINT_free>;
using ParamBld = Owner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owner<OSSL_PARAM, OSSL_PARAM_free>;
using X509Ptr = Owner<X509, X509_free>;
using ExtPtr = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using BioPtr = Owner<BIO, BIO_free_all>;

// The first queued OpenSSL error as text (the queue is cleared), or fallback when none is queued.
inline std::string LastError(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : fallback;
}

}  // namespace base::crypto
