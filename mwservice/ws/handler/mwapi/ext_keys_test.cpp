// External SM2 keys and the e-seal methods over a real websocket connection, on two soft keys
// "k1" (folder "a") and "k2" (folder "b"). What the service makes, signs and encrypts is
// checked with OpenSSL; what the keys are asked is read from their journals.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/skf/sm2_fixture.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using namespace middleware;
using namespace middleware::testing;
using json::Value;
using mw::testing::wsclient::MwPage;
using mw::ws::handler::mwapi::testing::MwTestService;

const std::string kPanic = R"({"ret":-535822329,"msg":"执行请求出现异常"})";

std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }
std::string B64(const Bytes& b) {
  return B64(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
Bytes Unb64(const Value& text) {
  auto r = common::Base64Decode(text.get<std::string>());
  EXPECT_TRUE(r) << text;
  return r ? Bytes(r->begin(), r->end()) : Bytes();
}

// An OpenSSL SM2 key from the service's 32-byte scalar and 132-byte record.
struct OsslKey {
  EVP_PKEY* pkey = nullptr;
  OsslKey(const Bytes& d, const Bytes& blob) {
    uint8_t point[65] = {0x04};
    std::copy(blob.begin() + 36, blob.begin() + 68, point + 1);
    std::copy(blob.begin() + 100, blob.begin() + 132, point + 33);
    BIGNUM* bn = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(bn);
  }
  ~OsslKey() { EVP_PKEY_free(pkey); }
  OsslKey(const OsslKey&) = delete;
  OsslKey& operator=(const OsslKey&) = delete;

  // The public point belongs to the scalar.
  bool PairMatches() const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    bool ok = EVP_PKEY_pairwise_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
  }
  bool Verify(std::string_view data, const Bytes& sig) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(
        EVP_PKEY_CTX_set1_id(pctx, crypto::kSm2DefaultId.data(), crypto::kSm2DefaultId.size()), 1);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pkey), 1);
    bool ok =
        EVP_DigestVerify(md, sig.data(), sig.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
  }
  Bytes Decrypt(const Bytes& der) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    size_t len = 0;
    Bytes out;
    if (EVP_PKEY_decrypt(ctx, nullptr, &len, der.data(), der.size()) == 1) {
      out.resize(len);
      EXPECT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &len, der.data(), der.size()), 1);
      out.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
  }
  Bytes Encrypt(std::string_view plain) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &len, in, plain.size()), 1);
    Bytes out(len);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, in, plain.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
  }
};

class MwExtKeys : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    KeyWith("a", "k1", {Sm2("S")});
    KeyWith("b", "k2", {Sm2("S")});
    Load();
    svc_.emplace();
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
    Journal("a");
    Journal("b");
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    ContentTest::TearDown();
  }

  Value Call(std::string_view method, const Value& param) {
    auto r = page_->Call(method, param.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? Value::parse(*r, nullptr, false) : Value();
  }
  std::string CallText(std::string_view method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string Dev(const std::string& name) { return Find(name)->GetDeviceId(); }
  CertPtr SignCert(const std::string& dev) {
    for (const auto& c : GetCerts(CertKindSign)) {
      if (c->GetDevice()->SkfDevName() == dev) return c;
    }
    ADD_FAILURE() << dev;
    return nullptr;
  }
  static std::string Sn(const CertPtr& c) { return c->Parsed().serialDecimal; }

  // The journal lines of one function.
  std::vector<std::string> Lines(const std::string& folder, const std::string& fn) {
    std::vector<std::string> out;
    std::istringstream in(Journal(folder));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(fn + " ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::optional<MwTestService> svc_;
  std::unique_ptr<MwPage> page_;
};

TEST_F(MwExtKeys, GeneratedPairsAreWholeRecordsOfOneKeyEvenWithLeadingZeros) {
  // About one pair in 85 has a zero first byte in the scalar or a coordinate.
  bool sawLeadingZero = false;
  for (int i = 0; i < 3000 && !sawLeadingZero; ++i) {
    auto r =
        Call("ExtGenKeyPair", i % 2 ? Value::object() : Value{{"alg", "sm2"}, {"bitLen", 256}});
    ASSERT_EQ(r["ret"], 0) << r.dump();
    Bytes d = Unb64(r["data"]["priKey"]), pub = Unb64(r["data"]["pubKey"]);
    ASSERT_EQ(d.size(), 32u);
    ASSERT_EQ(pub.size(), 132u);
    ASSERT_EQ(Bytes(pub.begin(), pub.begin() + 4), (Bytes{0, 1, 0, 0}));  // 256, little-endian
    ASSERT_TRUE(std::all_of(pub.begin() + 4, pub.begin() + 36, [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(std::all_of(pub.begin() + 68, pub.begin() + 100, [](uint8_t b) { return b == 0; }));
    sawLeadingZero = d[0] == 0 || pub[36] == 0 || pub[100] == 0;
    if (sawLeadingZero || i == 0) {
      OsslKey k(d, pub);
      EXPECT_TRUE(k.PairMatches()) << i;
    }
  }
  EXPECT_TRUE(sawLeadingZero);

  for (const auto& [param, reply] : std::vector<std::pair<std::string, std::string>>{
           {"", kParamError},
           {R"({"alg":"rsa"})", R"({"ret":-1,"msg":"不支持的算法"})"},
           {R"({"alg":"SM2"})", R"({"ret":-1,"msg":"不支持的算法"})"},
           {R"({"bitLen":512})", R"({"ret":-1,"msg":"不支持的密钥长度"})"},
       }) {
    EXPECT_EQ(CallText("ExtGenKeyPair", param), reply) << param;
  }
}

TEST_F(MwExtKeys, SignVerifyEncryptDecryptWithOutsideKeysAgainstOpenssl) {
  auto pair = Call("ExtGenKeyPair", Value::object());
  const std::string pri = pair["data"]["priKey"], pub = pair["data"]["pubKey"];
  OsslKey k(Unb64(pri), Unb64(pub));
  const std::string data = "outside keys 外部密钥";

  auto s =
      Call("ExtSign", {{"deviceId", Dev("k1")}, {"priKey", pri}, {"pubKey", pub}, {"data", data}});
  ASSERT_EQ(s["ret"], 0) << s.dump();
  EXPECT_TRUE(k.Verify(data, Unb64(s["signature"])));
  EXPECT_EQ(Lines("a", "SKF_ExtECCSign").size(), 1u);

  // Verified on the other key; one changed byte fails with that key's error.
  Value v = {
      {"deviceId", Dev("k2")}, {"pubKey", pub}, {"data", data}, {"signature", s["signature"]}};
  EXPECT_EQ(Call("ExtVerify", v), (Value{{"ret", 0}}));
  v["data"] = "outside keys 外部密钥!";
  auto bad = Call("ExtVerify", v);
  EXPECT_EQ(bad["ret"], -1) << bad.dump();
  EXPECT_EQ(Lines("b", "SKF_ExtECCVerify").size(), 2u);

  auto e = Call("ExtEncrypt", {{"deviceId", Dev("k1")}, {"pubKey", pub}, {"data", data}});
  ASSERT_EQ(e["ret"], 0) << e.dump();
  Bytes der = Unb64(e["encryptData"]);
  ASSERT_EQ(der[0], 0x30);
  EXPECT_EQ(k.Decrypt(der), Bytes(data.begin(), data.end()));

  // What OpenSSL encrypts opens in each of the three forms.
  auto theirs = middleware::skf::ParseEccCipherText(k.Encrypt(data));
  ASSERT_TRUE(theirs);
  for (const char* form : {"asn1", "skf", "gm"}) {
    auto bytes = theirs->GetBytes(form);
    ASSERT_TRUE(bytes);
    auto d = Call("ExtDecrypt",
                  {{"deviceId", Dev("k2")}, {"priKey", pri}, {"encryptData", B64(*bytes)}});
    EXPECT_EQ(d, (Value{{"ret", 0}, {"data", data}})) << form;
  }
}

TEST_F(MwExtKeys, OutsideKeyRefusals) {
  auto pair = Call("ExtGenKeyPair", Value::object());
  const std::string pri = pair["data"]["priKey"], pub = pair["data"]["pubKey"];
  const std::string k1 = Dev("k1");
  Bytes shortPub = Unb64(pub);
  shortPub.pop_back();
  struct Case {
    const char* method;
    Value param;
    std::string reply;  // empty: any error with ret -1
  };
  const Case cases[] = {
      {"ExtSign", {{"deviceId", k1}, {"pubKey", pub}, {"data", "x"}}, kParamError},
      {"ExtSign", {{"deviceId", k1}, {"priKey", pri}, {"data", "x"}}, kParamError},
      {"ExtSign",
       {{"deviceId", k1}, {"priKey", B64("short")}, {"pubKey", pub}, {"data", "x"}},
       kPanic},
      {"ExtSign",
       {{"deviceId", k1}, {"priKey", pri}, {"pubKey", B64(shortPub)}, {"data", "x"}},
       R"({"ret":-1,"msg":"数据长度错误"})"},
      {"ExtVerify", {{"deviceId", k1}, {"pubKey", pub}, {"data", "x"}}, kParamError},
      {"ExtVerify",
       {{"deviceId", k1}, {"pubKey", pub}, {"data", "x"}, {"signature", B64("no der")}},
       ""},
      {"ExtEncrypt", {{"deviceId", k1}, {"data", "x"}}, kParamError},
      {"ExtDecrypt", {{"deviceId", k1}, {"priKey", pri}}, kParamError},
      {"ExtDecrypt", {{"deviceId", k1}, {"priKey", pri}, {"encryptData", "not base64!"}}, ""},
      {"ExtDecrypt",
       {{"deviceId", k1}, {"priKey", B64(Bytes(33, 1))}, {"encryptData", B64("x")}},
       kPanic},
      {"ExtEncrypt", {{"deviceId", "nobody"}, {"pubKey", pub}, {"data", "x"}}, ""},
  };
  for (const auto& c : cases) {
    auto text = CallText(c.method, c.param.dump());
    if (c.reply.empty()) {
      auto r = Value::parse(text, nullptr, false);
      EXPECT_EQ(r["ret"], -1) << c.method << " " << c.param.dump() << " " << text;
      EXPECT_FALSE(r.value("msg", "").empty()) << text;
    } else {
      EXPECT_EQ(text, c.reply) << c.method << " " << c.param.dump();
    }
  }
}

// --- e-seal -----------------------------------------------------------------------------

class MwEps : public MwExtKeys {
 protected:
  // A 16-byte key wrapped for the encryption key of the key's container, in the given form.
  std::string Wrapped(const std::string& dev, const Bytes& key, const char* form) {
    CertPtr enc;
    for (const auto& c : GetCerts(CertKindCrypt)) {
      if (c->GetDevice()->SkfDevName() == dev) enc = c;
    }
    EXPECT_TRUE(enc);
    auto k = enc->GetEccPublicKey();
    EXPECT_TRUE(k);
    auto der = crypto::Sm2Encrypt(PointOf({k->BitLen, k->XCoordinate, k->YCoordinate}), key);
    EXPECT_TRUE(der);
    auto parsed = middleware::skf::ParseEccCipherText(*der);
    EXPECT_TRUE(parsed);
    return B64(*parsed->GetBytes(form));
  }
};

TEST_F(MwEps, ImportInAnyFormThenCipherAndMacPassWhatThePageGives) {
  const std::string sn = Sn(SignCert("k1"));
  const Bytes key(16, 0x5a);
  // Each form is taken; the first logs in with the password.
  for (auto [form, index] : {std::pair{"asn1", 162}, {"skf", 166}, {"gm", 162}}) {
    Value p = {{"sn", sn}, {"keyIndex", index}, {"key", Wrapped("k1", key, form)}};
    if (std::string(form) == "asn1") p["password"] = kUserPin;
    EXPECT_EQ(Call("EpsImportSymmKey", p), (Value{{"ret", 0}})) << form;
  }
  EXPECT_EQ(Lines("a", "EPS_ImportSymmKey").size(), 3u);

  const std::string block(16, 'b');
  Value p = {{"sn", sn}, {"keyIndex", 162}, {"inputData", B64(block)}};
  auto enc = Call("EpsEncrypt", p);
  ASSERT_EQ(enc["ret"], 0) << enc.dump();
  auto encLine = Lines("a", "EPS_Encrypt");
  ASSERT_FALSE(encLine.empty());
  EXPECT_NE(encLine.back().find("divCount=0 divLen=0"), std::string::npos) << encLine.back();

  // Decryption and MAC send a single zero byte as their component when the page gives none;
  // the soft key refuses a component without a count, which is that library's answer.
  Value d = p;
  d["inputData"] = enc["encryptData"];
  auto dec = Call("EpsDecrypt", d);
  auto mac = Call("EpsMac", p);
  EXPECT_EQ(dec["ret"], -1) << dec.dump();
  EXPECT_EQ(mac["ret"], -1) << mac.dump();
  auto macLine = Lines("a", "EPS_Mac");
  ASSERT_FALSE(macLine.empty());
  EXPECT_NE(macLine.back().find("divCount=0 divLen=1"), std::string::npos) << macLine.back();

  // With a count and a component, all three pass them and the round trip holds.
  const std::string div(16, 'd');
  for (Value* v : {&p, &d}) {
    (*v)["divCount"] = 1;
    (*v)["divComponent"] = B64(div);
    (*v)["alg"] = "SM4_CBC";
    (*v)["iv"] = B64(std::string(16, 'i'));
  }
  enc = Call("EpsEncrypt", p);
  ASSERT_EQ(enc["ret"], 0) << enc.dump();
  d["inputData"] = enc["encryptData"];
  dec = Call("EpsDecrypt", d);
  EXPECT_EQ(dec, (Value{{"ret", 0}, {"data", B64(block)}}));
  mac = Call("EpsMac", p);
  EXPECT_EQ(Unb64(mac["data"]), Unb64(enc["encryptData"]));  // one block: the MAC is the cipher
}

TEST_F(MwEps, KeyIndexesLoginAndSealData) {
  const std::string sn = Sn(SignCert("k1"));
  const std::string in = B64(std::string(16, 'b'));
  for (int index : {163, 0, 161}) {
    EXPECT_EQ(
        CallText("EpsEncrypt", Value{{"sn", sn}, {"keyIndex", index}, {"inputData", in}}.dump()),
        kParamError)
        << index;
    EXPECT_EQ(CallText("EpsReadESealData", Value{{"sn", sn}, {"keyIndex", index}}.dump()),
              kParamError);
  }
  EXPECT_EQ(CallText("EpsEncrypt", Value{{"sn", sn}, {"keyIndex", 162}}.dump()), kParamError);
  EXPECT_EQ(CallText("EpsWriteESealData", Value{{"sn", sn}}.dump()), kParamError);
  EXPECT_EQ(
      CallText("EpsReadESealData", Value{{"sn", sn}, {"keyIndex", 162}, {"alg", "SM1_ECB"}}.dump()),
      R"({"ret":-1,"msg":"不支持的算法：SM1_ECB"})");

  // Without a password the library is called at once and answers that nobody logged in.
  auto anon = Call("EpsReadESealData", {{"sn", sn}, {"keyIndex", 162}});
  EXPECT_EQ(anon["ret"], -1) << anon.dump();
  EXPECT_TRUE(Lines("a", "SKF_VerifyPIN").empty());

  // A wrong password stops before the library.
  auto wrong =
      Call("EpsWriteESealData", {{"sn", sn}, {"sealData", B64("seal")}, {"password", "000000"}});
  EXPECT_EQ(wrong["ret"], -1) << wrong.dump();
  EXPECT_TRUE(Lines("a", "EPS_WriteESealData").empty());

  const Bytes key(16, 0x11);
  ASSERT_EQ(Call("EpsImportSymmKey", {{"sn", sn},
                                      {"keyIndex", 166},
                                      {"key", Wrapped("k1", key, "asn1")},
                                      {"password", kUserPin}})["ret"],
            0);
  const std::string seal = "a seal's bytes";
  EXPECT_EQ(Call("EpsWriteESealData", {{"sn", sn}, {"sealData", B64(seal)}}), (Value{{"ret", 0}}));
  auto read = Call("EpsReadESealData", {{"sn", sn}, {"keyIndex", 166}, {"alg", "SM4_ECB"}});
  ASSERT_EQ(read["ret"], 0) << read.dump();
  // The key gives it out under the indexed key, PKCS#5-padded.
  CipherParam pkcs5;
  pkcs5.PaddingType = kPkcs5Padding;
  auto opened = SymDecypt(kAlgSm4Ecb, key, pkcs5, Unb64(read["data"]));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), seal);
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
