// The key exchange against the published example of GM/T 0003 (part 3, annex A) on its
// 256-bit test curve.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "softskf/sm2_exchange.h"

namespace softskf::tests {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn BnHex(const char* hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  return Bn(b);
}

struct TestCurve {
  EC_GROUP* g = nullptr;
  TestCurve() {
    Bn p = BnHex("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3");
    Bn a = BnHex("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498");
    Bn b = BnHex("63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A");
    Bn gx = BnHex("421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D");
    Bn gy = BnHex("0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2");
    Bn n = BnHex("8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7");
    g = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr);
    EC_POINT* gen = EC_POINT_new(g);
    EC_POINT_set_affine_coordinates(g, gen, gx.get(), gy.get(), nullptr);
    Bn one = BnHex("1");
    EC_GROUP_set_generator(g, gen, n.get(), one.get());
    EC_POINT_free(gen);
  }
  ~TestCurve() { EC_GROUP_free(g); }

  // The point [k]G as two 32-byte coordinates.
  void Mul(const char* k, Bytes& x, Bytes& y) const {
    Bn s = BnHex(k);
    EC_POINT* p = EC_POINT_new(g);
    EC_POINT_mul(g, p, s.get(), nullptr, nullptr, nullptr);
    Bn bx(BN_new()), by(BN_new());
    EC_POINT_get_affine_coordinates(g, p, bx.get(), by.get(), nullptr);
    EC_POINT_free(p);
    x.assign(32, 0);
    y.assign(32, 0);
    BN_bn2binpad(bx.get(), x.data(), 32);
    BN_bn2binpad(by.get(), y.data(), 32);
  }
};

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Sm2Exchange, PublishedExampleGivesItsKeyOnBothSides) {
  TestCurve curve;
  ASSERT_NE(curve.g, nullptr);
  const char* dA = "6FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7F8996D3B8CCEEDEE";
  const char* dB = "5E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C2E353DFCCB2A3B53";
  const char* rA = "83A2C9C8B96E5AF70BD480B472409A9A327257F1EBB73F5B073354B248668563";
  const char* rB = "33FE21940342161C55619C4A0C060293D543C80AF19748CE176D83477DE71C80";
  Bytes pax, pay, pbx, pby, rax, ray, rbx, rby;
  curve.Mul(dA, pax, pay);
  curve.Mul(dB, pbx, pby);
  curve.Mul(rA, rax, ray);
  curve.Mul(rB, rbx, rby);
  auto za = Sm2ZOn(curve.g, FromText("ALICE123@YAHOO.COM"), pax, pay);
  auto zb = Sm2ZOn(curve.g, FromText("BILL456@YAHOO.COM"), pbx, pby);
  ASSERT_TRUE(za && zb);

  auto hex = [](const char* h) {
    Bytes out(32);
    Bn b = BnHex(h);
    BN_bn2binpad(b.get(), out.data(), 32);
    return out;
  };
  Sm2ExchangeSide alice{hex(dA), hex(rA), rax};
  Sm2ExchangeSide bob{hex(dB), hex(rB), rbx};
  auto ka = Sm2ExchangeKeyOn(curve.g, alice, pbx, pby, rbx, rby, *za, *zb, 16);
  auto kb = Sm2ExchangeKeyOn(curve.g, bob, pax, pay, rax, ray, *za, *zb, 16);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(*ka, *kb);
  EXPECT_EQ(*ka, FromHex("55B0AC62A6B927BA23703832C853DED4"));
}

}  // namespace
}  // namespace softskf::tests
