// Key pairs generated on a soft key over a real connection: the public-key forms, the frames,
// the refusals, the PIN dialog, and the public keys of all containers.
#include "mwservice/ws/handler/mwapi/key_pairs.h"

#include <map>

#include "mwservice/ws/handler/mwapi/enrol_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace testing;

class MwKeyPairs : public EnrolTest {};

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST_F(MwKeyPairs, PublicKeyFormsOfEachKeyType) {
  MakeEnrolKey({});
  Start();
  const std::string dir = Root() + "/gen-forms";
  struct Case {
    std::string param;
    size_t size;
    uint32_t bits;
  };
  for (const Case& c :
       std::vector<Case>{{R"("alg":"sm2")", 132, 256},
                         {R"("alg":"sm2","format":"skf")", 132, 256},
                         {R"("format":"gm")", 65, 256},
                         {R"("alg":"rsa","bitLen":1024,"format":"skf")", 268, 1024},
                         {R"("alg":"rsa","format":"skf")", 268, 2048},
                         {R"("alg":"rsa","bitLen":1024)", 0, 1024},
                         {R"("alg":"rsa","bitLen":2048,"format":"der")", 0, 2048}}) {
    SCOPED_TRACE(c.param);
    auto r = Call("GenKeyPair", "{" + c.param + "," + kPin + "}");
    Bytes key = Unb64(r["pubKey"]);
    const bool sm2 = c.bits == 256;
    const std::string container = sm2 ? "DEZU_ECC" : "DEZU_RSA";
    auto onKey = ContainerAt("DEZU_ECC_APP", container);
    ASSERT_TRUE(onKey);
    if (c.size == 65) {
      ASSERT_EQ(key.size(), 65u);
      EXPECT_EQ(key[0], 0x04);
      EXPECT_EQ(key, middleware::ExportPubKeySm2(*onKey, true)->GetGMBytes());
    } else if (sm2) {
      ASSERT_EQ(key.size(), 132u);
      EXPECT_EQ(Bytes(key.begin(), key.begin() + 4), (Bytes{0, 1, 0, 0}));
      EXPECT_EQ(key, middleware::ExportPubKeySm2(*onKey, true)->GetBytes());
    } else if (c.size == 268) {
      ASSERT_EQ(key.size(), 268u);
      EXPECT_EQ(Le32(key, 0), 0x00010000u);
      EXPECT_EQ(Le32(key, 4), c.bits);
      auto rec = middleware::ExportPubKeyRsa(*onKey, true).value();
      EXPECT_EQ(Bytes(key.begin() + 8, key.begin() + 264), rec.Modulus);
      EXPECT_EQ(Bytes(key.begin() + 264, key.end()), (Bytes{0, 1, 0, 1}));
    } else {
      // The SubjectPublicKeyInfo, as OpenSSL reads it, holds the key's modulus.
      WriteText(dir + "/pub.der", std::string(key.begin(), key.end()));
      auto text = Shell("openssl pkey -pubin -inform DER -in " + dir + "/pub.der -noout -text");
      ASSERT_EQ(text.first, 0) << text.second;
      EXPECT_NE(text.second.find("Public-Key: (" + std::to_string(c.bits) + " bit)"),
                std::string::npos)
          << text.second;
      EXPECT_NE(text.second.find("Exponent: 65537"), std::string::npos);
      auto mod = Shell("openssl pkey -pubin -inform DER -in " + dir +
                       "/pub.der -noout -text | tr -d ' :\\n'");
      auto numbers = middleware::ExportPubKeyRsa(*onKey, true)->ToRsaPublicKey();
      std::string hex;
      for (uint8_t b : numbers.Modulus)
        hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
      EXPECT_NE(mod.second.find(hex), std::string::npos);
    }
  }
  // A new container is announced, then each generation in it.
  auto changes = Changes();
  ASSERT_EQ(changes.size(), 9u);
  EXPECT_EQ(changes[0], "10:DEZU_ECC");
  EXPECT_EQ(changes[1], "2:DEZU_ECC");
  EXPECT_EQ(changes[3], "2:DEZU_ECC");
  EXPECT_EQ(changes[4], "10:DEZU_RSA");
  EXPECT_EQ(changes[8], "2:DEZU_RSA");
}

TEST_F(MwKeyPairs, RefusalsLeaveTheKeyAsItWas) {
  MakeEnrolKey({});
  Start();
  Call("LoginDevice", "{" + kPin + "}");
  struct Case {
    std::string param;
    std::string msg;
  };
  for (const Case& c :
       std::vector<Case>{{R"({"alg":"rsa","bitLen":3072})", "不支持的key算法密钥长度"},
                         {R"({"alg":"RSA"})", "不支持的key算法"},
                         {R"({"alg":"ecc"})", "不支持的key算法"},
                         {R"({"app":"NOPE"})", ""},
                         {R"({"deviceId":"KeyA-k9"})", "指定的设备不存在"},
                         {R"({"password":"00000000"})", ""}}) {  // last: it ends the login
    SCOPED_TRACE(c.param);
    auto r = Json::parse(Raw("GenKeyPair", c.param));
    EXPECT_NE(r["ret"], 0);
    if (!c.msg.empty()) {
      EXPECT_EQ(r["msg"], c.msg);
    }
  }
  EXPECT_EQ(Raw("GetPubKeys", ""), R"({"ret":0,"pubKeys":null})");
  EXPECT_TRUE(Changes().empty());

  // A format of the other key type is refused after the generation.
  EXPECT_EQ(Raw("GenKeyPair", R"({"format":"der",)" + kPin + "}"),
            R"({"ret":-1,"msg":"不支持的公钥格式"})");
  EXPECT_EQ(Raw("GenKeyPair", R"({"alg":"rsa","bitLen":1024,"format":"gm"})"),
            R"({"ret":-1,"msg":"不支持的公钥格式"})");
  // 4096 bits go to the key, which refuses them.
  auto big = Json::parse(Raw("GenKeyPair", R"({"alg":"rsa","bitLen":4096})"));
  EXPECT_EQ(big["ret"], -1) << big;
  EXPECT_EQ(Calls({"SKF_GenRSAKeyPair"}).size(), 2u);
}

TEST_F(MwKeyPairs, PinDialogOnlyWhenNotLoggedIn) {
  MakeEnrolKey({});
  Start();
  dialog_->Refuse("LoginDevice", "取消操作");
  EXPECT_EQ(Raw("GenKeyPair", ""), R"({"ret":-1,"msg":"取消操作"})");
  EXPECT_EQ(Raw("GetPubKeys", "{}"), R"({"ret":0,"pubKeys":null})");
  dialog_->Answer("LoginDevice", kUserPin);
  EXPECT_EQ(Call("GenKeyPair", "{}")["pubKey"].get<std::string>().size(), 176u);  // 132 bytes
  ASSERT_EQ(dialog_->Calls().size(), 2u);
  EXPECT_EQ(dialog_->Calls()[1].Name, "KeyA");
  Call("GenKeyPair", "");
  EXPECT_EQ(dialog_->Calls().size(), 2u);
  EXPECT_EQ(dialog_->Pending(), 0u);
}

TEST_F(MwKeyPairs, PublicKeysOfEveryContainerWithAKey) {
  MakeEnrolKey({Sm2("C1"), ContainerSpec("R1", softskf::certgen::KeyType::RSA)});
  ASSERT_EQ(softskf::AddContainer(StoreOf("na"), "k1", "DEZU_ECC_APP", "EMPTY"), "");
  Start();
  auto sm2 = Call("GenKeyPair", "{" + kPin + R"(,"container":"S","format":"gm"})");
  auto rsa = Call("GenKeyPair", R"({"alg":"rsa","bitLen":1024,"container":"R","format":"skf"})");

  // By container name: the key lists its applications and containers in an order of its own.
  auto byName = [&](const std::string& param) {
    std::map<std::string, Json> out;
    Json reply = Call("GetPubKeys", param);
    for (auto& row : reply["pubKeys"]) out[row["container"]] = row;
    return out;
  };
  auto all = byName(R"({"format":"skf"})");
  ASSERT_EQ(all.size(), 4u);
  auto c1 = ContainerAt(kAppName, "C1");
  ASSERT_TRUE(c1);
  EXPECT_EQ(all["C1"].dump(),
            Json({{"signPubKey", B64(middleware::ExportPubKeySm2(*c1, true)->GetBytes())},
                  {"cryptPubKey", B64(middleware::ExportPubKeySm2(*c1, false)->GetBytes())},
                  {"container", "C1"},
                  {"app", kAppName},
                  {"deviceId", kDeviceId},
                  {"containerType", "sm2"}})
                .dump());
  EXPECT_EQ(all["R1"]["containerType"], "rsa");
  EXPECT_EQ(Unb64(all["R1"]["cryptPubKey"]).size(), 268u);
  // The generated ones have no encryption key; the empty container is not listed.
  EXPECT_EQ(all["S"]["app"], "DEZU_ECC_APP");
  EXPECT_EQ(all["S"]["cryptPubKey"], "");
  EXPECT_EQ(all["R"]["containerType"], "rsa");
  EXPECT_EQ(all["R"]["signPubKey"], rsa["pubKey"]);
  EXPECT_EQ(all.count("EMPTY"), 0u);

  EXPECT_EQ(B64(middleware::skf::ParseEccPublicKey(Unb64(all["S"]["signPubKey"]))->GetGMBytes()),
            sm2["pubKey"]);
  // The form of one key type is refused for the whole list when the other is there.
  EXPECT_EQ(Raw("GetPubKeys", R"({"format":"der"})"), R"({"ret":-1,"msg":"不支持的公钥格式"})");
  EXPECT_EQ(byName(R"({"deviceId":"KeyA-k1","format":"skf"})").size(), 4u);
  EXPECT_EQ(Raw("GetPubKeys", R"({"deviceId":"KeyA-k2"})"), R"({"ret":0,"pubKeys":null})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
