#include "p11-module/gm/sm.h"

#include <nettle/md2.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>

#include "base/crypto/ossl.h"
#include "base/crypto/sm2.h"
#include "base/secret.h"

namespace p11::gm {
namespace {

using base::crypto::CipherCtx;
using base::crypto::ParamBld;
using base::crypto::Params;
using base::crypto::PKeyCtx;
using base::crypto::SecretBn;

std::optional<Bytes> Sm4(const EVP_CIPHER* cipher, bool encrypt, std::span<const uint8_t> key,
                         std::span<const uint8_t> iv, std::span<const uint8_t> data) {
  if (key.size() != 16 || data.size() % 16 != 0) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(data.size());
  int n = 0, m = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    return std::nullopt;
  return out;
}

// One DER element: its tag, where its content starts and how long it is.
struct Tlv {
  uint8_t tag;
  size_t start, length;
};

std::optional<Tlv> ReadTlv(std::span<const uint8_t> in, size_t at) {
  if (at + 2 > in.size()) return std::nullopt;
  Tlv t{in[at], at + 2, in[at + 1]};
  if (t.length & 0x80) {
    size_t n = t.length & 0x7F;
    if (n == 0 || n > 2 || at + 2 + n > in.size()) return std::nullopt;
    t.length = 0;
    for (size_t i = 0; i < n; ++i) t.length = t.length << 8 | in[at + 2 + i];
    t.start = at + 2 + n;
  }
  if (t.start + t.length > in.size()) return std::nullopt;
  return t;
}

// The cipher of a GM/T 0009 cipher text that is exactly one SEQUENCE of INTEGER, INTEGER,
// OCTET STRING (32), OCTET STRING.
std::optional<Tlv> CipherPart(std::span<const uint8_t> in) {
  auto seq = ReadTlv(in, 0);
  if (!seq || seq->tag != 0x30 || seq->start + seq->length != in.size()) return std::nullopt;
  const uint8_t tags[] = {0x02, 0x02, 0x04, 0x04};
  size_t at = seq->start;
  std::optional<Tlv> last;
  for (uint8_t tag : tags) {
    last = ReadTlv(in, at);
    if (!last || last->tag != tag) return std::nullopt;
    at = last->start + last->length;
  }
  if (at != in.size() || last->length > kMaxSm2Cipher) return std::nullopt;
  return last;
}

}  // namespace

Bytes32 Sm3(std::span<const uint8_t> data) {
  Bytes32 out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
  return out;
}

Sm3Context::Sm3Context() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sm3(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sm3Context::~Sm3Context() { EVP_MD_CTX_free(ctx_); }

bool Sm3Context::Update(std::span<const uint8_t> data) {
  return ctx_ && EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1;
}

std::optional<Bytes32> Sm3Context::Final() {
  Bytes32 out{};
  unsigned int n = 0;
  if (!ctx_ || EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != 32) return std::nullopt;
  if (EVP_DigestInit_ex(ctx_, EVP_sm3(), nullptr) != 1) return std::nullopt;
  return out;
}

Sm4EcbCipher::Sm4EcbCipher(bool encrypt, std::span<const uint8_t> key) {
  if (key.size() != 16) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ &&
      (EVP_CipherInit_ex(ctx_, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
       EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sm4EcbCipher::~Sm4EcbCipher() { EVP_CIPHER_CTX_free(ctx_); }

bool Sm4EcbCipher::Process(std::span<const uint8_t> in, uint8_t* out) {
  int n = 0;
  return ctx_ && in.size() % 16 == 0 &&
         EVP_CipherUpdate(ctx_, out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<size_t>(n) == in.size();
}

std::optional<Bytes> Sm4Ecb(bool encrypt, std::span<const uint8_t> key,
                            std::span<const uint8_t> data) {
  return Sm4(EVP_sm4_ecb(), encrypt, key, {}, data);
}

std::optional<Bytes> Sm4Cbc(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                            std::span<const uint8_t> data) {
  if (iv.size() != 16) return std::nullopt;
  return Sm4(EVP_sm4_cbc(), encrypt, key, iv, data);
}

std::array<uint8_t, 16> Md2(std::span<const uint8_t> data) {
  md2_ctx ctx;
  md2_init(&ctx);
  md2_update(&ctx, data.size(), data.data());
  std::array<uint8_t, 16> out{};
  md2_digest(&ctx, out.size(), out.data());
  return out;
}

Sm2Key Sm2KeyFromParts(std::span<const uint8_t> x, std::span<const uint8_t> y,
                       std::span<const uint8_t> d) {
  if (x.size() != 32 || y.size() != 32 || (!d.empty() && d.size() != 32)) return nullptr;
  uint8_t point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, x.data(), 32);
  std::memcpy(point + 33, y.data(), 32);
  ParamBld bld(OSSL_PARAM_BLD_new());
  SecretBn scalar(d.empty() ? nullptr : BN_bin2bn(d.data(), 32, nullptr));
  if (!bld || (!d.empty() && !scalar) ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) ||
      (scalar && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())))
    return nullptr;
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1)
    return nullptr;
  Sm2Key out(key);
  // fromdata takes any bytes; the point and the scalar are checked here.
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  if (scalar && EVP_PKEY_private_check(check.get()) != 1) return nullptr;
  return out;
}

Sm2Key GenerateSm2Key() { return Sm2Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

std::optional<std::pair<Bytes32, Bytes32>> Sm2PublicPoint(const EVP_PKEY* key) {
  uint8_t point[65];
  size_t n = 0;
  if (!key ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n) != 1 ||
      n != 65 || point[0] != 0x04)
    return std::nullopt;
  std::pair<Bytes32, Bytes32> out;
  std::memcpy(out.first.data(), point + 1, 32);
  std::memcpy(out.second.data(), point + 33, 32);
  return out;
}

std::optional<Bytes32> Sm2PrivateScalar(const EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  if (!key || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return std::nullopt;
  SecretBn owned(d);
  Bytes32 out{};
  if (BN_bn2binpad(d, out.data(), 32) != 32) return std::nullopt;
  return out;
}

Bytes32 ComputeZ(std::span<const uint8_t> x, std::span<const uint8_t> y) {
  return base::crypto::Sm2Z(
      base::crypto::Sm2CurveParams(),
      {reinterpret_cast<const uint8_t*>(kDefaultId.data()), kDefaultId.size()}, x, y);
}

std::optional<Bytes> Sm2SignDigest(const EVP_PKEY* key, std::span<const uint8_t> e) {
  // OpenSSL's SM2 signs a digest of SM3's length only; a shorter e is the same integer with
  // zeros in front.
  if (e.size() > 32) return std::nullopt;
  uint8_t padded[32] = {};
  std::memcpy(padded + 32 - e.size(), e.data(), e.size());
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, padded, sizeof padded) != 1)
    return std::nullopt;
  Bytes sig(n);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &n, padded, sizeof padded) != 1) return std::nullopt;
  sig.resize(n);
  return sig;
}

bool Sm2VerifyDigest(const EVP_PKEY* key, std::span<const uint8_t> e,
                     std::span<const uint8_t> signature) {
  if (e.size() > 32) return false;
  uint8_t padded[32] = {};
  std::memcpy(padded + 32 - e.size(), e.data(), e.size());
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), padded, sizeof padded) == 1;
}

std::optional<size_t> Sm2PlainLength(std::span<const uint8_t> cipher) {
  auto part = CipherPart(cipher);
  if (!part) return std::nullopt;
  return part->length;
}

std::optional<Bytes> Sm2DecryptDer(const EVP_PKEY* key, std::span<const uint8_t> cipher) {
  auto part = CipherPart(cipher);
  if (!part) return std::nullopt;
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size()) != 1)
    return std::nullopt;
  Bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) != 1) {
    base::Wipe(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace p11::gm
