#include "base/crypto/sm2.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "base/crypto/ossl.h"

namespace base::crypto {
namespace {

void ToField(const BIGNUM* v, std::array<uint8_t, 32>& out) {
  BN_bn2binpad(v, out.data(), static_cast<int>(out.size()));
}

}  // namespace

std::optional<Sm2Curve> CurveOf(const EC_GROUP* group) {
  BnCtx ctx(BN_CTX_new());
  Bn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  if (group == nullptr || !ctx || !p || !a || !b || !x || !y ||
      EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x.get(), y.get(),
                                      ctx.get()) != 1) {
    return std::nullopt;
  }
  Sm2Curve c;
  ToField(a.get(), c.a);
  ToField(b.get(), c.b);
  ToField(x.get(), c.gx);
  ToField(y.get(), c.gy);
  return c;
}

const Sm2Curve& Sm2CurveParams() {
  static const Sm2Curve c = [] {
    Group g(EC_GROUP_new_by_curve_name(NID_sm2));
    return CurveOf(g.get()).value_or(Sm2Curve{});
  }();
  return c;
}

std::array<uint8_t, 32> Sm2Z(const Sm2Curve& curve, std::span<const uint8_t> id,
                             std::span<const uint8_t> x, std::span<const uint8_t> y) {
  const size_t bits = id.size() * 8;
  const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  std::array<uint8_t, 32> z{};
  unsigned int n = 0;
  MdCtx md(EVP_MD_CTX_new());
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) == 1 &&
            EVP_DigestUpdate(md.get(), entl, sizeof entl) == 1 &&
            EVP_DigestUpdate(md.get(), id.data(), id.size()) == 1;
  for (const auto* v : {&curve.a, &curve.b, &curve.gx, &curve.gy})
    ok = ok && EVP_DigestUpdate(md.get(), v->data(), v->size()) == 1;
  ok = ok && EVP_DigestUpdate(md.get(), x.data(), x.size()) == 1 &&
       EVP_DigestUpdate(md.get(), y.data(), y.size()) == 1 &&
       EVP_DigestFinal_ex(md.get(), z.data(), &n) == 1 && n == z.size();
  if (!ok) z.fill(0);
  return z;
}

}  // namespace base::crypto
