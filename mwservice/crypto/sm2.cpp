#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include "mwservice/crypto/crypto.h"
#include "mwservice/crypto/der.h"
#include "mwservice/crypto/ossl.h"
#include "mwservice/crypto/random.h"
#include "mwservice/crypto/sm2_curve.h"

namespace mw::crypto {
namespace {

void ToField(const BIGNUM* v, std::array<uint8_t, 32>& out) {
  BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
}

ossl::PKey Sm2Key(const Sm2Point& pub) {
  uint8_t point[65];
  point[0] = 0x04;
  std::copy(pub.x.begin(), pub.x.end(), point + 1);
  std::copy(pub.y.begin(), pub.y.end(), point + 33);
  ossl::ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point)) {
    return nullptr;
  }
  return ossl::FromParams("SM2", bld.get());
}

Result<Bytes> ReadInteger(der::Reader& r, bool allowNegative) {
  auto c = r.Read(der::kInteger);
  if (!c || c->empty()) return Fail("sm2: malformed integer");
  // The signers that write a negative r or s put the value's own bytes there unchanged, so
  // a first byte 0xFF over a set bit (longer than DER allows) is one of theirs too.
  if (allowNegative && der::Negative(*c)) return Bytes(c->begin(), c->end());
  if (!der::MinimalInteger(*c)) return Fail("sm2: malformed integer");
  if (!der::Negative(*c)) return der::Magnitude(*c);
  return Fail("sm2: negative integer");
}

}  // namespace

Result<std::array<uint8_t, 32>> ZOnCurve(const CurveParams& curve, const Sm2Point& pub,
                                         ByteView id) {
  if (id.empty()) id = AsBytes(kSm2DefaultId);
  if (id.size() > base::crypto::kMaxSm2IdBytes) return Fail("SM2: uid too large");
  return base::crypto::Sm2Z(curve, id, pub.x, pub.y);
}

Status Sm2CheckPoint(const Sm2Point& p) {
  if (!Sm2Key(p)) return Fail("sm2: point not on the curve");
  return {};
}

Result<std::array<uint8_t, 32>> Sm2Z(const Sm2Point& pub, ByteView id) {
  return ZOnCurve(Sm2CurveParams(), pub, id);
}

Result<Digester> Sm2PreHashDigester(const Sm2Point& pub, ByteView id) {
  MW_TRY_ASSIGN(auto&& z, Sm2Z(pub, id));
  Digester d(Hash::SM3);
  d.Update(z);
  return d;
}

Result<Bytes> Sm2PreHash(const Sm2Point& pub, ByteView id, ByteView data) {
  MW_TRY_ASSIGN(auto&& d, Sm2PreHashDigester(pub, id));
  d.Update(data);
  return d.Digest();
}

Result<Sm2Signature> DecodeSm2Signature(ByteView in, bool allowNegative) {
  der::Reader outer(in);
  auto seq = outer.Read(der::kSequence);
  if (!seq || !outer.Empty()) return Fail("sm2: malformed signature");
  der::Reader inner(*seq);
  auto r = ReadInteger(inner, allowNegative);
  MW_TRY(r);
  auto s = ReadInteger(inner, allowNegative);
  MW_TRY(s);
  if (!inner.Empty()) return Fail("sm2: malformed signature");
  return Sm2Signature{*std::move(r), *std::move(s)};
}

Bytes EncodeSm2Signature(ByteView r, ByteView s) {
  Bytes body;
  der::AppendUnsigned(body, r);
  der::AppendUnsigned(body, s);
  Bytes out;
  der::Append(out, der::kSequence, body);
  return out;
}

Status Sm2VerifyDigest(const Sm2Point& pub, ByteView e, const Sm2Signature& sig) {
  ossl::PKey key = Sm2Key(pub);
  if (!key) return Fail("sm2: point not on the curve");
  Bytes canonical = EncodeSm2Signature(sig.r, sig.s);
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  int ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), canonical.data(), canonical.size(), e.data(), e.size()) == 1;
  ERR_clear_error();
  if (!ok) return Fail("sm2: verification failure");
  return {};
}

Result<Sm2Cipher> DecodeSm2Cipher(ByteView in) {
  der::Reader outer(in);
  auto seq = outer.Read(der::kSequence);
  if (!seq || !outer.Empty()) return Fail("sm2: malformed cipher text");
  der::Reader inner(*seq);
  auto x = ReadInteger(inner, false);
  auto y = ReadInteger(inner, false);
  auto hash = inner.Read(der::kOctetString);
  auto cipher = inner.Read(der::kOctetString);
  if (!x || !y || !hash || !cipher || !inner.Empty()) return Fail("sm2: malformed cipher text");
  return Sm2Cipher{*std::move(x), *std::move(y), Bytes(hash->begin(), hash->end()),
                   Bytes(cipher->begin(), cipher->end())};
}

Bytes EncodeSm2Cipher(const Sm2Cipher& c) {
  Bytes body;
  der::AppendUnsigned(body, c.x);
  der::AppendUnsigned(body, c.y);
  der::Append(body, der::kOctetString, c.hash);
  der::Append(body, der::kOctetString, c.cipher);
  Bytes out;
  der::Append(out, der::kSequence, body);
  return out;
}

Result<Bytes> Sm2Encrypt(const Sm2Point& pub, ByteView plain) {
  // OpenSSL refuses an empty message with a misleading allocation error.
  if (plain.empty()) return Fail("sm2: empty plain text");
  ossl::PKey key = Sm2Key(pub);
  if (!key) return Fail("sm2: point not on the curve");
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) {
    return Fail("sm2: " + ossl::LastError("encryption failed"));
  }
  return ossl::Encrypt(ctx.get(), plain, "sm2: ");
}

Result<Sm2KeyPair> Sm2GenerateKeyPair() {
  ossl::Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  ossl::BnCtx bctx(BN_CTX_new());
  ossl::Bn d(BN_new()), limit(BN_new()), x(BN_new()), y(BN_new());
  if (!g || !bctx || !d || !limit || !x || !y) return Fail("sm2: out of memory");
  ossl::Point q(EC_POINT_new(g.get()));
  if (!q || !BN_copy(limit.get(), EC_GROUP_get0_order(g.get())) ||
      BN_sub_word(limit.get(), 1) != 1) {
    return Fail("sm2: " + ossl::LastError("key generation failed"));
  }
  Sm2KeyPair kp;
  // Rejection sampling keeps d uniform in [1, n-2]; n is close to 2^256, so a draw is rarely
  // thrown away.
  for (;;) {
    MW_TRY_ASSIGN(auto&& r, RandomBytes(kp.d.size()));
    std::copy(r.begin(), r.end(), kp.d.begin());
    OPENSSL_cleanse(r.data(), r.size());
    if (!BN_bin2bn(kp.d.data(), static_cast<int>(kp.d.size()), d.get())) {
      return Fail("sm2: out of memory");
    }
    if (!BN_is_zero(d.get()) && BN_cmp(d.get(), limit.get()) < 0) break;
  }
  const bool ok =
      EC_POINT_mul(g.get(), q.get(), d.get(), nullptr, nullptr, bctx.get()) == 1 &&
      EC_POINT_get_affine_coordinates(g.get(), q.get(), x.get(), y.get(), bctx.get()) == 1;
  BN_clear(d.get());
  if (!ok) {
    OPENSSL_cleanse(kp.d.data(), kp.d.size());
    return Fail("sm2: " + ossl::LastError("key generation failed"));
  }
  ToField(x.get(), kp.pub.x);
  ToField(y.get(), kp.pub.y);
  return kp;
}

}  // namespace mw::crypto
