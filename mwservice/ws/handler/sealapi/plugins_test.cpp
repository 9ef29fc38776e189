#include "mwservice/ws/handler/sealapi/plugins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "testing/plugins/install.h"
#include "testing/sealmaker/sealmaker.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::sealapi {
namespace plugins_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using json::Value;
using middleware::testing::Root;
using seal::asn1::testing::B64;
using seal::asn1::testing::Hex;
using seal::asn1::testing::T;
using testing::kInitFailure;
using testing::kParamError;
using testing::Refusal;

constexpr char kOk[] = R"({"ret":0})";
constexpr char kBadDesignation[] = "插件信息格式不正确";

Bytes Unbase64Bytes(const std::string& b64) {
  auto s = common::Base64Decode(b64);
  return s ? Bytes(s->begin(), s->end()) : Bytes();
}

// Answers with the bytes it was made with; a seal signature that carries them is only read.
class FixedValueSigner final : public common::provider::Signer {
 public:
  FixedValueSigner(Bytes cert, Bytes value) : cert_(std::move(cert)), value_(std::move(value)) {}
  Result<std::string> GetCert() override { return B64(cert_); }
  Result<Bytes> Sign(common::provider::ByteView, common::SignAlg) override { return value_; }

 private:
  Bytes cert_, value_;
};

// The stand-alone context "sa", the OES context "oes" with "sa" as its main context and "alone"
// without one, over plug-ins under <program>/seal: zsp "z1" and "z2", OES "a" (version 4, its
// seal S1 bound to S1) and "b" (version 2, its seal G bound to k2's certificate).
class SealPluginsTest : public testing::SealApiTest {
 protected:
  static constexpr char kConfig[] =
      R"({"stand-alone": [{"name": "sa"}],
          "oes": [{"name": "oes", "main-context": "sa"}, {"name": "alone"}]})";

  void SetUp() override {
    SealApiTest::SetUp();
    script_ = Root() + "/plugins-script.json";
    scriptEnv_ =
        std::make_unique<mw::testing::support::ScopedEnv>("MW_TEST_PLUGIN_SCRIPT", script_);
    Script("");
  }
  void TearDown() override {
    for (const auto& lib : oesLibs_) {
      const auto seen = mw::testing::plugins::SeenByOes(lib);
      EXPECT_EQ(seen.opened, seen.closed) << lib << ": every session is closed";
    }
    SealApiTest::TearDown();
    fs::remove_all(Root() + "/bin/seal");
  }

  // The scripts of the four plug-ins; extra goes into the version-4 one.
  void Script(const std::string& v4Extra) {
    const std::string g = Seal({k2s_}, "G", "国章");
    std::ofstream(script_, std::ios::trunc)
        << R"({"zsp": {"provider": {"name": "甲插件", "company": "zc", "version": "1.1"}},
             "zsp_b": {"provider": {"name": "zb", "company": "zbc", "version": "2.0"}},
             "oes_v4": {"provider": {"name": "四", "company": "c4", "version": "4.0",
                                      "extend": "x4"},
               "list": "S1;一号",
               "seals": {"S1": {"certListHex": ")"
        << Hex(s1_->Der()) << R"(", "image": "png-bytes", "imageType": "png",
                                "width": 40, "height": 30}},
               "signInfo": {"signVersion": "sv4", "sealId": "S1", "sealVersion": "4",
                 "venderId": "vend", "sealType": "1", "sealName": "一号",
                 "certInfoHex": "0102", "validStart": "20200101", "validEnd": "20490101",
                 "signedDate": "20240101", "signerNameHex": "0304", "sealSignMethod": "sm2",
                 "sealSignatureHex": "0506", "timeInfo": "20240305080910",
                 "dataHashHex": "0708", "propertyInfo": "prop", "certHex": "090a",
                 "signMethod": "sm2sm3", "signatureHex": "0b0c"},
               "signImage": {"image": "sig-png", "imageType": "png", "width": 12, "height": 34})"
        << v4Extra << R"(},
             "oes_v2": {"provider": {"name": "二", "company": "c2", "version": "2.0",
                                      "extend": "x2"},
               "list": "G;国章", "seals": {"G": ")"
        << Hex(Unbase64Bytes(g)) << R"("},
               "image": {"imageHex": "0102", "width": 7, "height": 8}}})";
  }

  void InstallOes(const std::string& folder, const char* lib, const std::string& name,
                  const std::string& extra) {
    std::string copy = mw::testing::plugins::InstallOes(Bin(), folder, lib, name, extra);
    if (lib == std::string(MW_TEST_OES_V4)) oesLibs_.push_back(std::move(copy));
  }
  static fs::path Bin() { return fs::path(Root()) / "bin"; }
  // The plug-ins of the fixture, then the manager of config over them.
  void WithPlugins(bool aVerifiesByDefault, const std::string& config = kConfig) {
    mw::testing::plugins::InstallZsp(Bin(), fs::path(MW_TEST_ZSP_DIR) / "zsp", "a", "z1");
    mw::testing::plugins::InstallZsp(Bin(), fs::path(MW_TEST_ZSP_DIR) / "zsp_b", "b", "z2");
    InstallOes("a", MW_TEST_OES_V4, "a",
               std::string(R"(, "version": "v4", "verifyDefault": )") +
                   (aVerifiesByDefault ? "true" : "false"));
    InstallOes("b", MW_TEST_OES_V2, "b", "");
    UseConfig(config);
  }

  std::string Call(std::string_view method, const Value& param) {
    return SealApiTest::Call(method, param.dump());
  }

  // A seal signature by the stand-alone context with GM1 of S1 over the digest.
  std::string MainSignature(const Bytes& digest) {
    auto holder = FindContext(CaseCall(), "sa", "test", ContextMiss::NotFound);
    EXPECT_TRUE(holder) << holder.error();
    if (!holder) return "";
    auto items = (*holder)->ListSeal(nullptr);
    EXPECT_TRUE(items) << items.error();
    for (const auto& item : items.value_or(std::vector<seal::context::SealItem>{})) {
      if (item.SealSn != "GM1" || item.Cert != s1_) continue;
      // As a page's LoginSeal would, so that signing asks nobody.
      EXPECT_TRUE(item.Login(middleware::testing::kUserPin));
      auto sig = (*holder)->SignSealHash(item, digest, {}, nullptr, nullptr);
      EXPECT_TRUE(sig) << sig.error();
      return sig.value_or("");
    }
    ADD_FAILURE() << "GM1 of S1 is not listed";
    return "";
  }

  std::string script_;
  std::unique_ptr<mw::testing::support::ScopedEnv> scriptEnv_;
  std::vector<std::string> oesLibs_;
};

// The reply of the version-4 plug-in's sign information, every key in its place.
constexpr char kPluginSignInfo[] =
    R"({"ret":0,"info":{"signVersion":"sv4","sealId":"S1","sealVersion":"4","venderId":"vend",)"
    R"("sealType":"1","sealName":"一号","certInfo":"AQI=","validStart":"20200101",)"
    R"("validEnd":"20490101","signedDate":"20240101","signerName":"AwQ=","sealSignMethod":"sm2",)"
    R"("sealSignature":"BQY=","timeInfo":"20240305080910","dataHash":"Bwg=",)"
    R"("propertyInfo":"prop","cert":"CQo=","signMethod":"sm2sm3","signature":"Cww=",)"
    R"("imageData":"c2lnLXBuZw==","imageType":"png","width":12,"height":34}})";

// The file names no plug-in context: the call loads both sets, zsp first, each in folder order.
// A manifest's version other than exactly "v4" is version 2; extend is not listed.
TEST_F(SealPluginsTest, GetPluginInfoListsZspThenOesPlugins) {
  InstallOes("c", MW_TEST_OES_V2, "upper", R"(, "version": "V4")");
  WithPlugins(false, R"({"stand-alone": [{"name": "sa"}]})");
  const std::string listed =
      R"({"ret":0,"infoes":[)"
      R"({"type":"zsp","name":"z1","provider":{"name":"甲插件","company":"zc","version":"1.1"}},)"
      R"({"type":"zsp","name":"z2","provider":{"name":"zb","company":"zbc","version":"2.0"}},)"
      R"({"type":"oesv4","name":"a","provider":{"name":"四","company":"c4","version":"4.0"}},)"
      R"({"type":"oes","name":"b","provider":{"name":"二","company":"c2","version":"2.0"}},)"
      R"({"type":"oes","name":"upper","provider":{"name":"二","company":"c2","version":"2.0"}}]})";
  // The parameter is not read.
  EXPECT_EQ(SealApiTest::Call("GetPluginInfo", ""), listed);
  EXPECT_EQ(SealApiTest::Call("GetPluginInfo", "not json"), listed) << "loaded once";
}

TEST_F(SealPluginsTest, GetPluginInfoWithoutPluginsIsAnEmptyList) {
  UseConfig(kConfig);
  EXPECT_EQ(SealApiTest::Call("GetPluginInfo", "{}"), R"({"ret":0,"infoes":[]})");
}

TEST_F(SealPluginsTest, OneFailingProviderFailsTheWholeList) {
  WithPlugins(false);
  Script(R"(, "providerRc": 16)");
  EXPECT_EQ(SealApiTest::Call("GetPluginInfo", "{}"), Refusal("用户取消操作"));
}

// "main" is the OES context's main context; any other name a loaded plug-in, its type unread.
TEST_F(SealPluginsTest, OesGetProviderInfoOfMainAndOfPlugins) {
  WithPlugins(false);
  const struct {
    const char* context;
    const char* plugin;
    std::string reply;
  } cases[] = {
      {"oes", "oesv4:main",
       R"({"ret":0,"providerInfo":{"name":"main","company":"Zavro","version":"1.0","extend":""}})"},
      {"alone", "oes:main",
       R"({"ret":0,"providerInfo":{"name":"main","company":"Zavro","version":"1.0","extend":""}})"},
      {"oes", "oesv4:a",
       R"({"ret":0,"providerInfo":{"name":"四","company":"c4","version":"4.0","extend":"x4"}})"},
      {"alone", "oesv4:b",
       R"({"ret":0,"providerInfo":{"name":"二","company":"c2","version":"2.0","extend":"x2"}})"},
      {"oes", "oes:x", Refusal("签章插件x不存在")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " " + c.plugin);
    EXPECT_EQ(Call("OesGetProviderInfo", {{"context", c.context}, {"plugin", c.plugin}}), c.reply);
  }
}

// The main context reads the seal signature and the seal inside it itself.
TEST_F(SealPluginsTest, OesGetSignInfoFromTheMainContextAndAVersion4Plugin) {
  WithPlugins(false);
  const auto& pki = seal::asn1::testing::Pki::Get();
  mw::testing::sealmaker::SealSpec spec;
  spec.esId = "MS1";
  spec.name = "主章";
  spec.type = 2;
  spec.certs = {s1_->Raw()};
  spec.makerCert = pki.maker;
  spec.create = T(2023, 6, 7, 1, 2, 3);
  spec.start = T(2020, 1, 1, 0, 0, 0);
  spec.end = T(2049, 1, 1, 0, 0, 0);
  const Bytes sealSignature = {0x51, 0x52, 0x53};
  const Bytes seal =
      mw::testing::sealmaker::Make(spec, [&](const Bytes&) { return sealSignature; });
  const Bytes hash(32, 0x7e), value = {0x61, 0x62};
  FixedValueSigner signer(s1_->Der(), value);
  seal::asn1::SignatureCreateParam p;
  p.Seal = B64(seal);
  p.Hash = hash;
  p.SignTime = T(2024, 3, 5, 8, 9, 10);
  p.SignAlg = common::kSignSM3_SM2;
  p.PropertyInfo = "doc-property";
  p.Signer = &signer;
  p.FormatType = "GM";
  auto signature = seal::asn1::CreateSignatureB64(p);
  ASSERT_TRUE(signature) << signature.error();

  const std::string sm2 = "1.2.156.10197.1.501";
  const std::string fromMain =
      R"({"ret":0,"info":{"signVersion":"4","sealId":"MS1","sealVersion":"1",)"
      R"("venderId":"TestVid","sealType":"2","sealName":"主章","certInfo":")" +
      B64(s1_->Der()) +
      R"(","validStart":"20200101000000Z","validEnd":"20490101000000Z",)"
      R"("signedDate":"20230607010203Z","signerName":")" +
      B64(pki.maker) + R"(","sealSignMethod":")" + sm2 + R"(","sealSignature":")" +
      B64(sealSignature) + R"(","timeInfo":"20240305080910Z","dataHash":")" + B64(hash) +
      R"(","propertyInfo":"doc-property","cert":")" + B64(s1_->Der()) + R"(","signMethod":")" +
      sm2 + R"(","signature":")" + B64(value) + R"(","imageData":")" + B64(spec.picture) +
      R"(","imageType":"png","width":40,"height":40}})";
  EXPECT_EQ(Call("OesGetSignInfo",
                 {{"context", "oes"}, {"plugin", "oesv4:main"}, {"signature", *signature}}),
            fromMain);
  EXPECT_EQ(
      Call("OesGetSignInfo", {{"context", "oes"}, {"plugin", "oesv4:a"}, {"signature", "AQID"}}),
      kPluginSignInfo);
  EXPECT_EQ(
      Call("OesGetSignInfo", {{"context", "oes"}, {"plugin", "oesv4:a"}, {"signature", "AQI"}}),
      Refusal("illegal base64 data at input byte 0"))
      << "decoded before the plug-in is asked";
}

// A name no plug-in has goes to the main context, else to the plug-in that verifies by default,
// each with an information line.
TEST_F(SealPluginsTest, UnknownPluginNamesFallBackToMainThenToTheDefaultPlugin) {
  mw::testing::support::LogCapture log;
  WithPlugins(true);
  const Bytes digest = crypto::Digest(crypto::Hash::SM3, crypto::AsBytes("合同正文"));
  const std::string digestB64 = B64(digest), signature = MainSignature(digest);
  ASSERT_FALSE(signature.empty());
  const auto verify = [&](const char* context, const std::string& d) {
    return Call("OesVerify", {{"context", context},
                              {"plugin", "oes:x"},
                              {"digest", d},
                              {"signValue", signature},
                              {"online", true}});
  };

  // The main context checks the value over the digest.
  EXPECT_EQ(verify("oes", digestB64), kOk);
  EXPECT_TRUE(log.Contains("seal Verify 找不到OES插件x,使用主环境验证\n")) << log.Text();
  EXPECT_EQ(verify("oes", B64(Bytes(32, 1))), Refusal("原文摘要不一致")) << "another digest";
  const Value info = Value::parse(
      Call("OesGetSignInfo", {{"context", "oes"}, {"plugin", "oes:x"}, {"signature", signature}}));
  EXPECT_EQ(info["info"]["sealId"], "GM1") << info;
  EXPECT_EQ(info["info"]["cert"], B64(s1_->Der()));
  EXPECT_EQ(info["info"]["dataHash"], digestB64);
  EXPECT_TRUE(log.Contains("seal GetSignInfo 找不到OES插件x,使用主环境解析签章结果\n"))
      << log.Text();

  // Without main context, plug-in a answers, with the page's online flag.
  EXPECT_EQ(verify("alone", digestB64), kOk);
  EXPECT_EQ(mw::testing::plugins::SeenByOes(oesLibs_.at(0)).online, 1);
  EXPECT_TRUE(log.Contains("seal Verify 找不到OES插件x,使用默认的OES插件a验证\n")) << log.Text();
  EXPECT_EQ(
      Call("OesGetSignInfo", {{"context", "alone"}, {"plugin", "oes:x"}, {"signature", signature}}),
      kPluginSignInfo);
  EXPECT_TRUE(log.Contains("seal GetSignInfo 找不到OES插件x,使用默认插件a解析签章结果\n"))
      << log.Text();
}

TEST_F(SealPluginsTest, UnknownPluginNamesWithoutFallbackAreRefused) {
  WithPlugins(false);
  EXPECT_EQ(
      Call("OesVerify",
           {{"context", "alone"}, {"plugin", "oes:x"}, {"digest", "AQI="}, {"signValue", "AQI="}}),
      Refusal("签章插件x不存在"));
  EXPECT_EQ(
      Call("OesGetSignInfo", {{"context", "alone"}, {"plugin", "oes:x"}, {"signature", "AQI="}}),
      Refusal("没有可用的OES插件"));
  // The digest is decoded before the value, both before the plug-in is asked.
  EXPECT_EQ(
      Call("OesVerify",
           {{"context", "alone"}, {"plugin", "oes:x"}, {"digest", "AQI"}, {"signValue", "-"}}),
      Refusal("illegal base64 data at input byte 0"));
}

// Only the name of "type:name" counts; OesGetSealImageById requires plugin but answers the
// picture of the seal's own plug-in whatever it says.
TEST_F(SealPluginsTest, PluginDesignations) {
  WithPlugins(false);
  const std::string provider =
      R"({"ret":0,"providerInfo":{"name":"四","company":"c4","version":"4.0","extend":"x4"}})";
  const std::string picture =
      R"({"ret":0,"imageInfo":{"image":"cG5nLWJ5dGVz","type":"png","width":40,"height":30}})";
  const struct {
    const char* plugin;
    std::string provider, signInfo, verify;
  } cases[] = {
      {"oes:a", provider, kPluginSignInfo, kOk},
      {"oesv4:a", provider, kPluginSignInfo, kOk},
      {"a", Refusal(kBadDesignation), Refusal(kBadDesignation), Refusal(kBadDesignation)},
      {"a:b:c", Refusal(kBadDesignation), Refusal(kBadDesignation), Refusal(kBadDesignation)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    EXPECT_EQ(Call("OesGetProviderInfo", {{"context", "alone"}, {"plugin", c.plugin}}), c.provider);
    EXPECT_EQ(
        Call("OesGetSignInfo", {{"context", "alone"}, {"plugin", c.plugin}, {"signature", "AQI="}}),
        c.signInfo);
    EXPECT_EQ(Call("OesVerify", {{"context", "alone"},
                                 {"plugin", c.plugin},
                                 {"digest", "AQI="},
                                 {"signValue", "AQI="}}),
              c.verify);
    EXPECT_EQ(
        Call("OesGetSealImageById", {{"context", "alone"}, {"plugin", c.plugin}, {"sealId", "S1"}}),
        picture);
  }
  // A version-2 plug-in states no picture type; the main context's seals are there too.
  EXPECT_EQ(Call("OesGetSealImageById", {{"context", "oes"}, {"plugin", "x:y"}, {"sealId", "G"}}),
            R"({"ret":0,"imageInfo":{"image":"AQI=","type":"","width":7,"height":8}})");
  EXPECT_EQ(Call("OesGetSealImageById", {{"context", "oes"}, {"plugin", "x:y"}, {"sealId", "K2"}}),
            R"({"ret":0,"imageInfo":{"image":")" + B64(mw::testing::sealmaker::SealSpec{}.picture) +
                R"(","type":"png","width":40,"height":40}})");
  EXPECT_EQ(Call("OesGetSealImageById", {{"context", "alone"}, {"plugin", "x:y"}, {"sealId", "Z"}}),
            Refusal("找不到对应的印章"));
}

// The start every Oes method shares: the request, the context, and its kind.
TEST_F(SealPluginsTest, OesMethodsNeedAnOesContext) {
  mw::testing::support::LogCapture log;
  WithPlugins(false);
  const struct {
    const char* method;
    Value full;
    const char* required;  // emptied: 0xE0100002 without a log line
  } methods[] = {
      {"OesGetProviderInfo", {{"context", "oes"}, {"plugin", "oesv4:main"}}, "plugin"},
      {"OesGetSealImageById",
       {{"context", "oes"}, {"plugin", "oesv4:main"}, {"sealId", "K2"}},
       "plugin"},
      {"OesGetSignInfo",
       {{"context", "oes"}, {"plugin", "oesv4:main"}, {"signature", "AQI="}},
       "signature"},
      {"OesVerify",
       {{"context", "oes"}, {"plugin", "oesv4:main"}, {"digest", "AQI="}, {"signValue", "AQI="}},
       "signValue"},
  };
  for (const auto& m : methods) {
    SCOPED_TRACE(m.method);
    const std::string at = m.method;
    size_t from = log.Text().size();
    auto on = [&](const char* context) {
      Value p = m.full;
      p["context"] = context;
      return p;
    };
    EXPECT_EQ(Call(m.method, on("sa")), kInitFailure);
    EXPECT_NE(log.Text().find("seal [ERROR] " + at + "\n", from), std::string::npos) << log.Text();
    EXPECT_EQ(Call(m.method, on("none")), kInitFailure);
    EXPECT_NE(log.Text().find("seal [ERROR] " + at + " 印章环境不存在\n", from), std::string::npos)
        << log.Text();
    from = log.Text().size();
    EXPECT_EQ(SealApiTest::Call(m.method, "[]"), kParamError);
    EXPECT_NE(log.Text().find("seal [ERROR] " + at + " ", from), std::string::npos) << "decoder";

    from = log.Text().size();
    Value empty = m.full;
    empty[m.required] = "";
    EXPECT_EQ(Call(m.method, empty), kParamError);
    EXPECT_EQ(log.Text().find("seal [ERROR]", from), std::string::npos) << log.Text();
  }
}

}  // namespace plugins_test
}  // namespace mw::ws::handler::sealapi
