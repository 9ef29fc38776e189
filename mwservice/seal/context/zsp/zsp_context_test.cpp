#include "mwservice/seal/context/zsp/zsp_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/seal/asn1/signature.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"
#include "softskf/store.h"
#include "testing/plugins/install.h"
#include "testing/support/test_env.h"

namespace mw::seal::context::zsp {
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

// Two zsp plug-ins loaded from <program>/seal/zsp: "p1" lists seals of k1's SM2 and RSA
// certificates and of a certificate no key holds, "p2" a seal of k2's certificate.
class ZspContextTest : public StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    middleware::SetLoginer(
        std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin));
    gm_ = Seal({s1_, r_}, "Z1", "合同章");
    gb_ = Seal({s1_, r_}, "ZB", "GB章", true);
    const std::string script = Root() + "/zsp-script.json";
    env_ = std::make_unique<mw::testing::support::ScopedEnv>("MW_TEST_PLUGIN_SCRIPT", script);
    std::ofstream(script, std::ios::trunc) << R"({"zsp": {"list": "Z1:合同章:)" << Sn(s1_)
                                           << ";ZB:GB章:" << Sn(r_) << ";ZX:无主章:987654321"
                                           << R"(", "seals": {"Z1": ")" << Hex(Unbase64(gm_))
                                           << R"(", "ZB": ")" << Hex(Unbase64(gb_)) << R"("}},
             "zsp_b": {"list": "K2:k2章:)" << Sn(k2s_)
                                           << R"(", "errors": {"48": "无此印章"}}})";
    Install("a", "zsp", "p1");
    Install("b", "zsp_b", "p2");
    plugins_.LoadAllZavroSealPlugins(nullptr);
    ASSERT_EQ(plugins_.LoadedPlugins().size(), 2u);
  }
  void TearDown() override {
    middleware::SetLoginer(nullptr);
    fs::remove_all(Root() + "/bin/seal");
    StandAloneTest::TearDown();
  }

  static std::string Sn(const middleware::CertPtr& c) { return c->Parsed().serialDecimal; }

  static void Install(const std::string& folder, const std::string& fixture,
                      const std::string& name) {
    mw::testing::plugins::InstallZsp(fs::path(Root()) / "bin", fs::path(MW_TEST_ZSP_DIR) / fixture,
                                     folder, name);
  }

  std::vector<std::string> Listed(const ListSealFilter* f = nullptr) {
    std::vector<std::string> out;
    auto items = ctx_.ListSeal(f);
    EXPECT_TRUE(items);
    for (const auto& i : *items) {
      EXPECT_EQ(i.Context, &ctx_);
      out.push_back(i.PluginInfo->String() + "/" + i.SealSn + "@" +
                    middleware::testing::ContainerNameOf(i.Cert));
    }
    return out;
  }

  SealItem Item(const std::string& sn) {
    auto items = ctx_.ListSeal(nullptr);
    for (auto& i : *items) {
      if (i.SealSn == sn) return i;
    }
    ADD_FAILURE() << "not listed: " << sn;
    return {};
  }

  std::string gm_, gb_;
  std::unique_ptr<mw::testing::support::ScopedEnv> env_;
  plugin::zsp::ZspPlugins plugins_;
  SealContextZsp ctx_{[] {
                        config::ZspConfig c;
                        c.Name = "zsp";
                        return c;
                      }(),
                      plugins_};
};

TEST_F(ZspContextTest, ListsThePluginSealsOfInsertedKeys) {
  EXPECT_EQ(Listed(), (std::vector<std::string>{"zsp:p1/Z1@S1", "zsp:p1/ZB@R", "zsp:p2/K2@S"}));
  ListSealFilter f{Sn(k2s_)};
  EXPECT_EQ(Listed(&f), (std::vector<std::string>{"zsp:p2/K2@S"}));
  f.CertSn = "987654321";
  EXPECT_TRUE(Listed(&f).empty()) << "no key holds that certificate";

  // The seal of a key comes and goes with the key.
  auto hasK2 = [&] { return Listed().size() == 3; };
  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("b"), "k2"));
  EXPECT_TRUE(Eventually([&] { return !hasK2(); }));
  ASSERT_TRUE(softskf::PlugDevice(StoreOf("b"), "k2"));
  EXPECT_TRUE(Eventually(hasK2));
}

TEST_F(ZspContextTest, GetSealAsksThePluginThatListedTheItem) {
  EXPECT_EQ(*ctx_.GetSeal(Item("Z1")), gm_);
  struct Case {
    std::optional<SealPluginInfo> info;
    const char* error;
  } cases[] = {
      {std::nullopt, "无法获取印章"},
      {SealPluginInfo{"oes", "p1"}, "无法获取印章"},
      {SealPluginInfo{"zsp", "nope"}, "签章插件nope不存在"},
  };
  for (const Case& c : cases) {
    SealItem item = Item("Z1");
    item.PluginInfo = c.info;
    auto seal = ctx_.GetSeal(item);
    ASSERT_FALSE(seal) << c.error;
    EXPECT_EQ(seal.error().message, c.error);
  }
  // A serial the plug-in does not hold: its own error comes back.
  auto missing = ctx_.GetSeal(Item("K2"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "无此印章");
}

TEST_F(ZspContextTest, SignsWithTheBoundKeyAndPassesTheIndependentChecks) {
  const asn1::Bytes data = Ascii("the document");
  for (const char* sn : {"Z1", "ZB"}) {
    SCOPED_TRACE(sn);
    const SealItem item = Item(sn);
    auto seal = ctx_.GetSeal(item);
    ASSERT_TRUE(seal) << seal.error();
    auto sig = ctx_.SignSealSignature(item, *seal, data, nullptr, nullptr);
    ASSERT_TRUE(sig) << sig.error();
    asn1::SignatureVerifyOptions o;
    o.Data = data;
    EXPECT_TRUE(asn1::VerifySignatureB64(*sig, &o)) << asn1::VerifySignatureB64(*sig, &o).error();
    EXPECT_TRUE(ctx_.VerifySealSignature(*sig, data, nullptr));
    EXPECT_FALSE(ctx_.VerifySealSignature(*sig, Ascii("other"), nullptr));
  }

  // A digest signed with a document property: the property stays out of the signature, and
  // without a format the seal's own one is used.
  const asn1::Bytes digest = crypto::Digest(crypto::Hash::SM3, data);
  asn1::SignatureExtInfo ext;
  ext.DocProperty = "prop";
  auto hashSig = ctx_.SignSealHash(Item("Z1"), gm_, digest, ext, nullptr, nullptr);
  ASSERT_TRUE(hashSig) << hashSig.error();
  auto parsed = asn1::ParseSignatureB64(*hashSig);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)->GetFormatType(), "GM");
  EXPECT_EQ((*parsed)->GetPropertyInfo(), "");
  asn1::SignatureVerifyOptions byHash;
  byHash.Hash = digest;
  EXPECT_TRUE(asn1::VerifySignatureB64(*hashSig, &byHash));

  // A batch of raw signatures on the RSA certificate follows the requested algorithm.
  SignSealParam sha1;
  sha1.SignAlg = "SHA1_RSA";
  const std::vector<asn1::Bytes> datas = {Ascii("one"), Ascii("two")};
  auto raws = ctx_.SignSealBatch(Item("ZB"), gb_, datas, &sha1, {true}, nullptr);
  ASSERT_TRUE(raws) << raws.error();
  ASSERT_EQ(raws->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*raws)[i].SignAlg, "SHA1_RSA");
    EXPECT_TRUE(ctx_.VerifySignSeal((*raws)[i], datas[i], nullptr));
    auto cert = middleware::ParseCertificateB64((*raws)[i].Cert);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->VerifySign(datas[i], Unbase64((*raws)[i].Signature), common::kSignSHA1_RSA));
  }
}

}  // namespace
}  // namespace mw::seal::context::zsp
