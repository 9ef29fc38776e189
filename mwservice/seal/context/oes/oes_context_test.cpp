#include "mwservice/seal/context/oes/oes_context.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/seal/plugin/oes/oes_plugin.h"
#include "softskf/store.h"
#include "testing/plugins/install.h"
#include "testing/support/test_env.h"

namespace mw::seal::context::oes {
namespace {

namespace fs = std::filesystem;
using asn1::testing::Hex;
using middleware::testing::Root;
using middleware::testing::StoreOf;
using stand_alone::testing::StandAloneTest;

asn1::Bytes Ascii(std::string_view s) { return asn1::Bytes(s.begin(), s.end()); }

asn1::Bytes Unbase64(const std::string& b64) {
  auto s = common::Base64Decode(b64);
  return s ? asn1::Bytes(s->begin(), s->end()) : asn1::Bytes();
}

using mw::testing::plugins::SeenByOes;

// A version-4 plug-in "four" and a version-2 plug-in "two" over the two soft keys, and a
// stand-alone main context whose seal M1 sits in k2's application. The v4 plug-in holds S1,
// bound to S1 of k1, and SK, bound to k2's certificate written with one letter in the other
// case; the v2 plug-in holds G, whose first user certificate is k2's.
class OesContextTest : public StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
    m1_ = Seal({k2s_}, "M1", "主章");
    g_ = Seal({k2s_, s1_}, "G", "国章");
    ASSERT_TRUE(stand_alone::InstallSeals(*app2_, {m1_}));
    // A seal signature of the main context: what the v4 plug-in answers to Sign.
    digest_ = crypto::Digest(crypto::Hash::SM3, Ascii("the document"));
    auto sig = main_.SignSealHash(SealItem{"M1", "", k2s_, &main_, std::nullopt}, m1_, digest_,
                                  asn1::SignatureExtInfo{}, nullptr, nullptr);
    ASSERT_TRUE(sig) << sig.error();
    signed_ = Unbase64(*sig);
    script_ = Root() + "/oes-script.json";
    env_ = std::make_unique<mw::testing::support::ScopedEnv>("MW_TEST_PLUGIN_SCRIPT", script_);
    Script("");
  }
  void TearDown() override {
    for (const auto& lib : libs_) {
      auto s = SeenByOes(lib);
      EXPECT_EQ(s.opened, s.closed) << lib << ": every session is closed";
    }
    middleware::SetLoginer(nullptr);
    fs::remove_all(Root() + "/bin/seal");
    StandAloneTest::TearDown();
  }

  // The script with extra members for each plug-in.
  void Script(const std::string& v4Extra, const std::string& v2Extra = "") {
    std::string k2 = common::Base64Encode(std::string(k2s_->Der().begin(), k2s_->Der().end()));
    size_t at = k2.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 20);
    k2[at] = std::islower(static_cast<unsigned char>(k2[at])) ? std::toupper(k2[at])
                                                              : std::tolower(k2[at]);
    std::ofstream(script_, std::ios::trunc)
        << R"({"oes_v4": {"list": "S1;一号;SK;二号;SX;无主",
             "seals": {"S1": {"certListHex": ")"
        << Hex(s1_->Der()) << R"(", "sealName": "一号", "version": "4", "signature": "sv",
                       "image": "png-bytes", "imageType": "png", "width": 40, "height": 30},
                       "SK": {"certListHex": ")"
        << Hex(Unbase64(k2)) << R"("}, "SX": {"certListHex": "3003"}},
             "signHex": ")"
        << Hex(signed_) << R"(", "provider": {"name": "四", "company": "c4", "version": "4.0"},
             "signInfo": {"sealName": "插件解析"}, "signImage": {"image": "sig-png", "imageType": "png"})"
        << v4Extra << R"(},
           "oes_v2": {"list": "G;国章", "seals": {"G": ")"
        << Hex(Unbase64(g_)) << R"("},
             "signHex": "0a0b", "signMethod": "1.2.156.10197.1.501", "signDateTime": "20260101",
             "image": {"imageHex": "0102", "width": 7, "height": 8},
             "info": {"sealName": "二代章", "venderId": "v2vendor"})"
        << v2Extra << "}}";
  }

  void Load(bool v4Default, bool v2Default = false) {
    Install(
        "a", MW_TEST_OES_V4, "four",
        std::string(R"(, "version": "v4", "verifyDefault": )") + (v4Default ? "true" : "false"));
    Install("b", MW_TEST_OES_V2, "two",
            std::string(R"(, "verifyDefault": )") + (v2Default ? "true" : "false"));
    plugins_.LoadAllOesSealPlugins();
    ASSERT_EQ(plugins_.LoadedOesPlugins().size(), 2u);
  }
  void Install(const std::string& folder, const char* lib, const std::string& name,
               const std::string& extra) {
    libs_.push_back(
        mw::testing::plugins::InstallOes(fs::path(Root()) / "bin", folder, lib, name, extra));
  }

  std::vector<std::string> Listed(SealContextOes& ctx, const ListSealFilter* f = nullptr) {
    std::vector<std::string> out;
    auto items = ctx.ListSeal(f);
    EXPECT_TRUE(items) << items.error();
    for (const auto& i : *items) {
      EXPECT_EQ(i.Context, i.PluginInfo->Name == "main" ? static_cast<SealContext*>(&main_)
                                                        : static_cast<SealContext*>(&ctx));
      out.push_back(i.PluginInfo->String() + "/" + i.SealSn + "@" +
                    middleware::testing::ContainerNameOf(i.Cert));
    }
    return out;
  }
  SealItem Item(const std::string& plugin, const std::string& sn) {
    auto items = ctx_.ListSeal(nullptr);
    for (auto& i : *items) {
      if (i.SealSn == sn && i.PluginInfo->Name == plugin) return i;
    }
    ADD_FAILURE() << "not listed: " << plugin << "/" << sn;
    return {};
  }

  std::string m1_, g_, script_;
  asn1::Bytes digest_, signed_;
  std::unique_ptr<mw::testing::support::ScopedEnv> env_;
  std::vector<std::string> libs_;
  plugin::oes::OesPlugins plugins_;
  stand_alone::SealContextStandAlone main_{[] {
    config::StandAloneConfig c;
    c.Name = "sa";
    return c;
  }()};
  static config::OesConfig Oes(const std::string& name, const std::string& mainName) {
    config::OesConfig c;
    c.Name = name;
    c.MainContext = mainName;
    return c;
  }
  SealContextOes ctx_{Oes("oes", "sa"), plugins_, nullptr, nullptr, &main_};
  SealContextOes alone_{Oes("oes2", ""), plugins_};
};

TEST_F(OesContextTest, ListsMainSealsThenPluginSealsPerPluggedCertificate) {
  Load(false);
  // Certificate by certificate in device order, each in plug-in list order.
  std::vector<std::string> plugged;
  std::vector<std::string> ofK2 = {"oesv4:four/SK@S", "oes:two/G@S"};
  for (const auto& c : middleware::GetCerts(middleware::CertKindSign)) {
    if (c == s1_) plugged.push_back("oesv4:four/S1@S1");
    if (c == k2s_) plugged.insert(plugged.end(), ofK2.begin(), ofK2.end());
  }
  std::vector<std::string> all = {"oesv4:main/M1@S"};
  all.insert(all.end(), plugged.begin(), plugged.end());
  EXPECT_EQ(Listed(ctx_), all);
  EXPECT_EQ(Listed(alone_), plugged);
  // The main context gets the same filter.
  ListSealFilter f{s1_->Parsed().serialDecimal};
  EXPECT_EQ(Listed(ctx_, &f), (std::vector<std::string>{"oesv4:four/S1@S1"}));
  f.CertSn = k2s_->Parsed().serialDecimal;
  ofK2.insert(ofK2.begin(), "oesv4:main/M1@S");
  EXPECT_EQ(Listed(ctx_, &f), ofK2);

  // k2's seals come and go with the key.
  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("b"), "k2"));
  EXPECT_TRUE(Eventually([&] { return Listed(alone_).size() == 1; }));
  ASSERT_TRUE(softskf::PlugDevice(StoreOf("b"), "k2"));
  EXPECT_TRUE(Eventually([&] { return Listed(alone_).size() == 3; }));
}

TEST_F(OesContextTest, ItemDispatchFailsWithEachOperationsText) {
  Load(false);
  struct Case {
    std::optional<SealPluginInfo> info;
    SealContextOes* ctx;
    const char *getSeal, *sign, *info2;
  };
  const Case cases[] = {
      {std::nullopt, &ctx_, "无法获取印章", "无法执行盖章", "无法获取印章信息"},
      {SealPluginInfo{"oesv4", "main"}, &alone_, "无法获取印章", "无法执行盖章",
       "无法获取印章信息"},
      {SealPluginInfo{"oes", "nope"}, &ctx_, "签章插件nope不存在", "签章插件nope不存在",
       "签章插件nope不存在"},
  };
  for (const Case& c : cases) {
    SealItem item{"S1", "", s1_, c.ctx, c.info};
    SCOPED_TRACE(c.getSeal);
    EXPECT_EQ(c.ctx->GetSeal(item).error().message, c.getSeal);
    EXPECT_EQ(c.ctx->SignSealHash(item, "", digest_, {}, nullptr, nullptr).error().message, c.sign);
    EXPECT_EQ(c.ctx->GetSealImageById(item).error().message, c.info2);
    EXPECT_EQ(c.ctx->GetSealInfoById(item).error().message, c.info2);
  }
  const asn1::Bytes data = Ascii("d");
  EXPECT_EQ(ctx_.SignSeal(Item("four", "S1"), m1_, data, nullptr, nullptr).error().message,
            "OES插件不支持此功能");
  EXPECT_EQ(ctx_.VerifySealSignatureHash("x", digest_, nullptr).error().message,
            "OES插件不支持验证此功能");
}

TEST_F(OesContextTest, SealsAndSignaturesOfEachKind) {
  Load(false);
  // Version 4 hands its seal out inside a throw-away signature.
  EXPECT_EQ(*ctx_.GetSeal(Item("four", "S1")), m1_);
  EXPECT_EQ(*ctx_.GetSeal(Item("two", "G")), g_);
  EXPECT_EQ(*ctx_.GetSeal(Item("main", "M1")), m1_);

  asn1::SignatureExtInfo ext;
  ext.DocProperty = "prop";
  EXPECT_EQ(Unbase64(*ctx_.SignSealHash(Item("four", "S1"), "", digest_, ext, nullptr, nullptr)),
            signed_);
  EXPECT_EQ(*ctx_.SignSealHash(Item("two", "G"), "", digest_, ext, nullptr, nullptr), "Cgs=");
  Script(R"(, "signRc": 512, "errors": {"512": "印章已过期"})");
  EXPECT_EQ(
      ctx_.SignSealHash(Item("four", "S1"), "", digest_, ext, nullptr, nullptr).error().message,
      "印章已过期");
  Script("");

  // The main context signs; an empty seal text is fetched from it first, a given one is used.
  asn1::SignatureVerifyOptions byHash;
  byHash.Hash = digest_;
  const SealItem main = Item("main", "M1");
  for (const std::string& given : {std::string(), Seal({k2s_}, "M2", "别章")}) {
    auto sig = ctx_.SignSealHash(main, given, digest_, {}, nullptr, nullptr);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(asn1::VerifySignatureB64(*sig, &byHash));
    EXPECT_EQ(*(*asn1::ParseSignatureB64(*sig))->GetSeal(), given.empty() ? m1_ : given);
  }
}

TEST_F(OesContextTest, InformationPicturesAndProviders) {
  Load(false);
  auto v4 = ctx_.GetSealInfoById(Item("four", "S1"));
  ASSERT_TRUE(v4) << v4.error();
  EXPECT_EQ(v4->SealId, "S1");
  EXPECT_EQ(v4->SealName, "一号");
  EXPECT_EQ(v4->Signature, Ascii("sv"));
  auto v2 = ctx_.GetSealInfoById(Item("two", "G"));
  ASSERT_TRUE(v2) << v2.error();
  EXPECT_EQ(v2->SealName, "二代章");
  EXPECT_EQ(v2->Vender, "v2vendor");
  EXPECT_TRUE(v2->Signature.empty());
  auto main = ctx_.GetSealInfoById(Item("main", "M1"));
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(main->SealName, "主章");
  EXPECT_EQ(main->Version, "1");
  EXPECT_EQ(Unbase64(main->CertList), k2s_->Der());
  EXPECT_EQ(main->ValidStart, "20200101000000Z");
  EXPECT_FALSE(main->Signature.empty());

  auto img4 = ctx_.GetSealImageById(Item("four", "S1"));
  ASSERT_TRUE(img4) << img4.error();
  EXPECT_EQ(img4->ImageData, Ascii("png-bytes"));
  EXPECT_EQ(img4->ImageType, "png");
  EXPECT_EQ(img4->Width, 40);
  auto img2 = ctx_.GetSealImageById(Item("two", "G"));
  ASSERT_TRUE(img2) << img2.error();
  EXPECT_EQ(img2->ImageData, (asn1::Bytes{1, 2}));
  EXPECT_EQ(img2->ImageType, "");
  EXPECT_EQ(img2->Height, 8);
  auto imgMain = ctx_.GetSealImageById(Item("main", "M1"));
  ASSERT_TRUE(imgMain) << imgMain.error();
  EXPECT_EQ(imgMain->ImageData, (*asn1::ParseSealB64(m1_))->GetPictureInfo().Data);

  // "main" needs no plug-in; the others are asked without a session.
  auto pm = alone_.GetProviderInfo("main");
  ASSERT_TRUE(pm);
  EXPECT_EQ(pm->Name + "|" + pm->Company + "|" + pm->Version + "|" + pm->Extend, "main|Zavro|1.0|");
  EXPECT_EQ(ctx_.GetProviderInfo("four")->Name, "四");
  EXPECT_EQ(ctx_.GetProviderInfo("nope").error().message, "签章插件nope不存在");
}

TEST_F(OesContextTest, GetSealItemBySerialAndCertificateId) {
  Load(false);
  EXPECT_EQ(ctx_.GetSealItem("G", "", "")->PluginInfo->Name, "two");
  EXPECT_EQ(ctx_.GetSealItem("none", "", "").error().message, "找不到对应的印章");
  // S1 held by two plug-ins of the same certificate.
  Script(R"(, "list": "S1;一号;S1;再一号")");
  EXPECT_EQ(ctx_.GetSealItem("S1", "", "").error().message,
            "找到多个相同印章，请拔插多余的数字证书设备后重试");
  const std::string issuer = k2s_->GetIssuerItem(0).value_or("");
  const std::string id = k2s_->Parsed().serialDecimal;
  EXPECT_EQ(ctx_.GetSealItem("G", id, issuer).error().message, "未找到证书唯一项策略")
      << "an id that cannot be computed ends the search";
  SetSealCertIdPolicies({{"*", "sn"}});
  auto byId = ctx_.GetSealItem("G", id, issuer);
  ASSERT_TRUE(byId) << byId.error();
  EXPECT_EQ(byId->Cert, k2s_);
  EXPECT_EQ(ctx_.GetSealItem("G", id, "other issuer").error().message, "找不到对应的印章");
}

TEST_F(OesContextTest, SignInfoAndVerifyFallBackToMainThenTheDefaultPlugin) {
  Load(true);
  // Parsed here: through "main", and for an unknown name while there is a main context.
  for (const char* name : {"main", "unknown"}) {
    auto info = ctx_.GetSignInfo(name, signed_);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->Info.SealId, "M1");
    EXPECT_EQ(info->Info.SealName, "主章");
    EXPECT_EQ(info->Info.Cert, k2s_->Der());
    EXPECT_EQ(info->Info.DataHash, digest_);
    EXPECT_FALSE(info->Image.ImageData.empty());
  }
  EXPECT_NE(LogText().find("找不到OES插件unknown,使用主环境解析签章结果"), std::string::npos);
  EXPECT_EQ(SeenByOes(libs_[0]).opened, 0) << "the default plug-in is not asked";
  EXPECT_EQ(alone_.GetSignInfo("main", signed_).error().message, "无法获取签章信息");
  // Without a main context the default plug-in answers.
  auto byDefault = alone_.GetSignInfo("unknown", signed_);
  ASSERT_TRUE(byDefault) << byDefault.error();
  EXPECT_EQ(byDefault->Info.SealName, "插件解析");
  EXPECT_EQ(byDefault->Image.ImageData, Ascii("sig-png"));
  EXPECT_NE(LogText().find("找不到OES插件unknown,使用默认插件four解析签章结果"), std::string::npos);

  EXPECT_TRUE(ctx_.Verify("main", digest_, signed_, true));
  EXPECT_FALSE(ctx_.Verify("unknown", asn1::Bytes(32, 1), signed_, true));
  EXPECT_NE(LogText().find("找不到OES插件unknown,使用主环境验证"), std::string::npos);
  EXPECT_EQ(alone_.Verify("main", digest_, signed_, true).error().message, "无法执行验证");
  EXPECT_TRUE(alone_.Verify("unknown", digest_, signed_, false));
  EXPECT_EQ(SeenByOes(libs_[0]).online, 2) << "version 4 says offline with 2";
  EXPECT_NE(LogText().find("找不到OES插件unknown,使用默认的OES插件four验证"), std::string::npos);
  // A version-2 plug-in gets the seal out of the signed value.
  EXPECT_TRUE(alone_.Verify("two", digest_, signed_, true));
  EXPECT_EQ(SeenByOes(libs_[1]).online, 1);
}

TEST_F(OesContextTest, WithoutADefaultPluginUnknownNamesFail) {
  Load(false);
  EXPECT_EQ(alone_.GetSignInfo("unknown", signed_).error().message, "没有可用的OES插件");
  EXPECT_EQ(alone_.Verify("unknown", digest_, signed_, true).error().message,
            "签章插件unknown不存在");
  // A version-2 plug-in's signature information is parsed here.
  auto v2 = alone_.GetSignInfo("two", signed_);
  ASSERT_TRUE(v2) << v2.error();
  EXPECT_EQ(v2->Info.SealId, "M1");
}

}  // namespace
}  // namespace mw::seal::context::oes
