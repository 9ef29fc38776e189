#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "mwservice/crypto/crypto.h"
#include "mwservice/crypto/ossl.h"

namespace mw::crypto {
namespace {

ossl::PKey RsaKey(const RsaPublicKey& k) {
  ossl::Bn n(BN_bin2bn(k.modulus.data(), static_cast<int>(k.modulus.size()), nullptr));
  ossl::Bn e(BN_bin2bn(k.exponent.data(), static_cast<int>(k.exponent.size()), nullptr));
  ossl::ParamBld bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  return ossl::FromParams("RSA", bld.get());
}

}  // namespace

uint32_t RsaBits(const RsaPublicKey& key) {
  ossl::Bn n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
  return n ? static_cast<uint32_t>(BN_num_bits(n.get())) : 0;
}

Result<Bytes> RsaEncrypt(const RsaPublicKey& key, ByteView plain) {
  ossl::PKey k = RsaKey(key);
  if (!k) return Fail("rsa: invalid public key");
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return Fail("rsa: " + ossl::LastError("encryption failed"));
  }
  return ossl::Encrypt(ctx.get(), plain, "rsa: ");
}

Status RsaVerifyDigest(const RsaPublicKey& key, Hash hash, ByteView digest, ByteView sig) {
  ossl::PKey k = RsaKey(key);
  if (!k) return Fail("rsa: invalid public key");
  const EVP_MD* md = hash == Hash::SHA1 ? EVP_sha1() : EVP_sha256();
  if (hash != Hash::SHA1 && hash != Hash::SHA256) return Fail("rsa: unsupported hash function");
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  int ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  if (!ok) return Fail("rsa: verification error");
  return {};
}

}  // namespace mw::crypto
