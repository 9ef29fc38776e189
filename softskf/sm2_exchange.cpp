// The SM2 key exchange of GM/T 0003.3 on OpenSSL's curve arithmetic: OpenSSL 3 has SM2
// signatures and encryption but no key exchange.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "base/crypto/ossl.h"
#include "base/crypto/sm2.h"
#include "base/secret.h"
#include "softskf/sm2_exchange.h"

namespace softskf {
namespace {

using base::crypto::Bn;
using base::crypto::BnCtx;
using base::crypto::Group;
using base::crypto::Point;

Bn BnOf(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

Bytes Field(const BIGNUM* v) {
  Bytes out(32);
  BN_bn2binpad(v, out.data(), 32);
  return out;
}

Bytes Sm3(const Bytes& data) {
  Bytes out(32);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
  return out;
}

// x̄ = 2^w + (x mod 2^w) with w = 127 for the 256-bit order.
Bn XBar(const BIGNUM* x) {
  Bn v(BN_dup(x));
  if (!v) return nullptr;
  // Answers 0 for a value already shorter than the mask, which is left as it is.
  (void)BN_mask_bits(v.get(), 127);
  if (BN_set_bit(v.get(), 127) != 1) return nullptr;
  return v;
}

Point PointOf(const EC_GROUP* g, const Bytes& x, const Bytes& y, BN_CTX* ctx) {
  Point p(EC_POINT_new(g));
  Bn bx = BnOf(x), by = BnOf(y);
  if (!p || !bx || !by ||
      EC_POINT_set_affine_coordinates(g, p.get(), bx.get(), by.get(), ctx) != 1 ||
      EC_POINT_is_on_curve(g, p.get(), ctx) != 1) {
    return nullptr;
  }
  return p;
}

// KDF of GM/T 0003: SM3(Z ‖ ct) for ct = 1, 2, ... big-endian, cut to `len` bytes.
Bytes Kdf(const Bytes& z, size_t len) {
  Bytes out;
  for (uint32_t ct = 1; out.size() < len; ++ct) {
    Bytes in = z;
    for (int shift = 24; shift >= 0; shift -= 8) in.push_back(static_cast<uint8_t>(ct >> shift));
    Bytes h = Sm3(in);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

}  // namespace

std::optional<Bytes> Sm2ZOn(const EC_GROUP* g, const Bytes& id, const Bytes& x, const Bytes& y) {
  if (g == nullptr || id.size() > base::crypto::kMaxSm2IdBytes || x.size() != 32 || y.size() != 32)
    return std::nullopt;
  const auto curve = base::crypto::CurveOf(g);
  if (!curve) return std::nullopt;
  const auto z = base::crypto::Sm2Z(*curve, id, x, y);
  return Bytes(z.begin(), z.end());
}

std::optional<Bytes> Sm2ExchangeKeyOn(const EC_GROUP* group, const Sm2ExchangeSide& own,
                                      const Bytes& peerX, const Bytes& peerY, const Bytes& peerRx,
                                      const Bytes& peerRy, const Bytes& zSponsor,
                                      const Bytes& zResponder, size_t keyLen) {
  BnCtx ctx(BN_CTX_new());
  if (group == nullptr || !ctx) return std::nullopt;
  const BIGNUM* n = EC_GROUP_get0_order(group);
  Bn d = BnOf(own.d), r = BnOf(own.r), rx = BnOf(own.rx), prx = BnOf(peerRx);
  if (!d || !r || !rx || !prx) return std::nullopt;
  Bn xOwn = XBar(rx.get()), xPeer = XBar(prx.get());
  Bn t(BN_new()), tmp(BN_new());
  // t = (d + x̄_own · r) mod n
  if (!xOwn || !xPeer || !t || !tmp ||
      BN_mod_mul(tmp.get(), xOwn.get(), r.get(), n, ctx.get()) != 1 ||
      BN_mod_add(t.get(), d.get(), tmp.get(), n, ctx.get()) != 1) {
    return std::nullopt;
  }
  // The peer's points must lie on the curve, or the agreement is refused.
  Point peer = PointOf(group, peerX, peerY, ctx.get());
  Point peerR = PointOf(group, peerRx, peerRy, ctx.get());
  if (!peer || !peerR) return std::nullopt;
  // V = [t](P_peer + [x̄_peer] R_peer); the cofactor is 1.
  Point q(EC_POINT_new(group)), v(EC_POINT_new(group));
  Bn vx(BN_new()), vy(BN_new());
  if (!q || !v || !vx || !vy ||
      EC_POINT_mul(group, q.get(), nullptr, peerR.get(), xPeer.get(), ctx.get()) != 1 ||
      EC_POINT_add(group, q.get(), q.get(), peer.get(), ctx.get()) != 1 ||
      EC_POINT_mul(group, v.get(), nullptr, q.get(), t.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group, v.get()) == 1 ||
      EC_POINT_get_affine_coordinates(group, v.get(), vx.get(), vy.get(), ctx.get()) != 1) {
    return std::nullopt;
  }
  Bytes z = Field(vx.get());
  Bytes fy = Field(vy.get());
  z.insert(z.end(), fy.begin(), fy.end());
  z.insert(z.end(), zSponsor.begin(), zSponsor.end());
  z.insert(z.end(), zResponder.begin(), zResponder.end());
  Bytes key = Kdf(z, keyLen);
  base::Wipe(z.data(), z.size());
  BN_clear(t.get());
  return key;
}

std::optional<Bytes> Sm2Z(const Bytes& id, const Bytes& x, const Bytes& y) {
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  return Sm2ZOn(g.get(), id, x, y);
}

std::optional<Bytes> Sm2ExchangeKey(const Sm2ExchangeSide& own, const Bytes& peerX,
                                    const Bytes& peerY, const Bytes& peerRx, const Bytes& peerRy,
                                    const Bytes& zSponsor, const Bytes& zResponder, size_t keyLen) {
  Group g(EC_GROUP_new_by_curve_name(NID_sm2));
  return Sm2ExchangeKeyOn(g.get(), own, peerX, peerY, peerRx, peerRy, zSponsor, zResponder, keyLen);
}

}  // namespace softskf
