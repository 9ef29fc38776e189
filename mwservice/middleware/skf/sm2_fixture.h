#pragma once
// SM2 keys and cipher texts made by OpenSSL, for the record and driver tests.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace mw::middleware::skf::testing {

struct Sm2Key {
  EVP_PKEY* pkey = nullptr;
  Sm2Key() { pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"); }
  ~Sm2Key() { EVP_PKEY_free(pkey); }
  Sm2Key(const Sm2Key&) = delete;
  Sm2Key& operator=(const Sm2Key&) = delete;

  // The private scalar as 32 big-endian bytes.
  std::vector<uint8_t> Private() const {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &bn), 1);
    std::vector<uint8_t> out(32);
    BN_bn2binpad(bn, out.data(), 32);
    BN_clear_free(bn);
    return out;
  }
  // The uncompressed point 0x04, X, Y.
  std::vector<uint8_t> Public() const {
    std::vector<uint8_t> out(65);
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                              &len),
              1);
    out.resize(len);
    return out;
  }
  // OpenSSL's SM2 cipher text: the GM/T 0009 DER structure.
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()), 1);
    std::vector<uint8_t> out(len);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
  }
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& der) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    size_t len = 0;
    std::vector<uint8_t> out;
    if (EVP_PKEY_decrypt(ctx, nullptr, &len, der.data(), der.size()) == 1) {
      out.resize(len);
      if (EVP_PKEY_decrypt(ctx, out.data(), &len, der.data(), der.size()) == 1) {
        out.resize(len);
      } else {
        out.clear();
      }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
  }
};

}  // namespace mw::middleware::skf::testing
