#include "mwservice/seal/plugin/oes/oes_plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mwservice/common/base64.h"
#include "mwservice/common/utf8.h"
#include "mwservice/seal/plugin/oes/oes_native.h"
#include "platform/executable.h"
#include "softskf/certgen/certgen.h"
#include "testing/plugins/install.h"
#include "testing/sealmaker/sealmaker.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::seal::plugin::oes {
namespace {

namespace fs = std::filesystem;

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A program folder with seal/oes below it and the plug-ins' script.
class OesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("oes");
    fs::create_directories(root_ / "bin");
    platform::SetExecutablePathForTesting((root_ / "bin" / "mwservice").string());
    env_ = std::make_unique<mw::testing::support::ScopedEnv>("MW_TEST_PLUGIN_SCRIPT",
                                                             (root_ / "script.json").string());
    Script("{}");
  }
  void TearDown() override {
    for (const auto& lib : libs_) {
      auto s = mw::testing::plugins::SeenByOes(lib);
      EXPECT_EQ(s.opened, s.closed) << lib << ": every session is closed";
    }
    platform::SetExecutablePathForTesting("");
  }

  void Script(const std::string& json) {
    std::ofstream(root_ / "script.json", std::ios::trunc) << json;
  }

  // seal/oes/<folder> with a copy of the library and a manifest; `extra` goes into it.
  void Install(const std::string& folder, const char* lib, const std::string& name,
               const std::string& extra = "") {
    libs_.push_back(mw::testing::plugins::InstallOes(root_ / "bin", folder, lib, name, extra));
  }

  static int32_t Offered(const std::string& lib, const char* key) {
    void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* f = reinterpret_cast<int32_t (*)(const char*)>(::dlsym(h, "MWTEST_Offered"));
    int32_t v = f(key);
    ::dlclose(h);
    return v;
  }

  const OESV4SealPlugin& V4(size_t i) const { return *plugins_.LoadedOesPlugins().at(i)->V4; }
  const OESSealPlugin& V2(size_t i) const { return *plugins_.LoadedOesPlugins().at(i)->V2; }

  fs::path root_;
  std::unique_ptr<mw::testing::support::ScopedEnv> env_;
  std::vector<std::string> libs_;
  OesPlugins plugins_;
};

TEST_F(OesTest, ManifestsLoadInNameOrderWithTheirVersions) {
  Install("e", MW_TEST_OES_V2, "v2AsV4", R"(, "version": "v4")");
  Install("b", MW_TEST_OES_V4, "four", R"(, "version": "v4", "verifyDefault": true)");
  Install("a", MW_TEST_OES_V2, "two");
  Install("c", MW_TEST_OES_V2, "upper", R"(, "version": "V4")");
  Install("d", MW_TEST_OES_V2, "two", R"(, "version": "4")");
  fs::create_directories(root_ / "bin" / "seal" / "oes" / "f");  // no manifest
  fs::create_directories(root_ / "bin" / "seal" / "oes" / "g");
  std::ofstream(root_ / "bin" / "seal" / "oes" / "g" / "oes.json") << "{not json";
  plugins_.LoadAllOesSealPlugins();
  plugins_.LoadAllOesSealPlugins();
  const auto& list = plugins_.LoadedOesPlugins();
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> seen;
  for (const auto& p : list) seen.push_back(p->Name + ":" + p->Version);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"two:v2", "four:v4", "upper:v2", "two:v2", "v2AsV4:v4"}));
  EXPECT_TRUE(V4(1).VerifyDefault);
  EXPECT_EQ(plugins_.FindOesPlugin("two"), list[0].get());
  EXPECT_EQ(plugins_.FindOesPlugin("none"), nullptr);

  // All 43 names are looked up whatever the manifest says.
  for (int w = 2; w <= 44; ++w) {
    bool v4Name = std::string(native::ExportName(w)).starts_with("OESV4_");
    EXPECT_EQ(native::HasExport(V4(1).Id, w), v4Name) << native::ExportName(w);
    EXPECT_EQ(native::HasExport(V4(4).Id, w), !v4Name) << native::ExportName(w);
  }
  // A version-2 library named "v4": the version-4 calls never reach it.
  int32_t len = 0;
  EXPECT_EQ(native::Call<native::kOESV4_GetSealList>(V4(4).Id, nullptr, nullptr, &len), 17);
  EXPECT_EQ(native::Call<native::kOESV4_GetErrMessage>(V4(4).Id, nullptr, 1, nullptr, &len), -1);
  EXPECT_EQ(native::Call<native::kOES_GetSeal>(0, nullptr, 0, nullptr, &len), -1);
  EXPECT_EQ(native::Call<native::kOES_GetSeal>(257, nullptr, 0, nullptr, &len), -1);
  auto open = V4(4).Open();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().What(), "接口不支持");
}

TEST(OesSplitNameList, PairsIdsAndNames) {
  using std::string_literals::operator""s;
  struct Case {
    std::string list;
    std::vector<ListItem> items;
  } cases[] = {
      {"1;甲;2;乙", {{"1", "甲"}, {"2", "乙"}}},
      {"1\0甲\0002\0乙\0"s, {{"1", "甲"}, {"2", "乙"}}},
      {"1;a\0b;2;c"s, {{"1", "a\0b"s}, {"2", "c"}}},
      {"1;甲;2", {{"1", "甲"}}},
      {"1;;;x", {{"1", ""}, {"", "x"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitNameList(c.list), c.items) << c.list;
}

TEST_F(OesTest, TwoCallSizing) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
  plugins_.LoadAllOesSealPlugins();
  const std::string lib = libs_[0];
  std::string sig(200, 's');
  Script(R"({"oes_v4": {"provider": {"name": "0123456789", "company": "公司", "version": "4"},
    "list": "S1;一号章", "sign": ")" +
         sig + R"(",
    "seals": {"S1": {"sealName": "一号章", "certListHex": "3082"}},
    "len1": {"sign": 300, "sealName": 0}}})");
  auto info = V4(0).GetProviderInfo();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->Name, "0123456789");
  EXPECT_EQ(info->Company, "公司");
  // The cells keep the reported lengths; the buffers have one byte more.
  EXPECT_EQ(Offered(lib, "name"), 10);
  EXPECT_EQ(Offered(lib, "extend"), 0);

  auto session = ScopedSession::Open(V4(0));
  ASSERT_TRUE(session) << session.error();
  auto items = (*session)->GetSealList();
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(Offered(lib, "list"), static_cast<int32_t>(std::string("S1;一号章").size()));
  auto signedValue = (*session)->Sign("S1", "", Bytes(32, 0));
  ASSERT_TRUE(signedValue) << signedValue.error();
  EXPECT_EQ(Offered(lib, "sign"), 1324);
  EXPECT_EQ(signedValue->size(), 200u);
  // A field reported as 0 is offered at its default size with a cell still 0.
  auto sealInfo = (*session)->GetSealInfoById("S1");
  ASSERT_TRUE(sealInfo) << sealInfo.error();
  EXPECT_EQ(Offered(lib, "sealName"), 0);
  EXPECT_EQ(sealInfo->SealName, "一号章");
  EXPECT_EQ(sealInfo->CertList, "\x30\x82");
}

// Lengths no buffer can be made for, and second lengths past the buffer, end the operation;
// the plug-in is not called again.
TEST_F(OesTest, HostileLengthsFailCleanly) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
  Install("b", MW_TEST_OES_V2, "two");
  plugins_.LoadAllOesSealPlugins();
  struct Case {
    const char* lengths;
    const char* call;
    int32_t len;
  } cases[] = {
      {R"("len1": {"list": 0})", "OESV4_GetSealList", 0},
      {R"("len1": {"list": -2})", "OESV4_GetSealList", -2},
      {R"("len2": {"list": 1000})", "OESV4_GetSealList", 1000},
      {R"("len1": {"sign": 2147483647})", "OESV4_Sign", 2147483647},
      {R"("len2": {"sign": 5000})", "OESV4_Sign", 5000},
      {R"("len1": {"sealName": -1})", "OESV4_GetSealInfoById", -1},
      {R"("len2": {"sealName": 257})", "OESV4_GetSealInfoById", 257},
  };
  for (const Case& c : cases) {
    Script(std::string(R"({"oes_v4": {"list": "S1;n", "sign": "x", "seals": {"S1": {}}, )") +
           c.lengths + "}}");
    auto session = ScopedSession::Open(V4(0));
    ASSERT_TRUE(session);
    Status st = [&]() -> Status {
      std::string call = c.call;
      if (call == "OESV4_GetSealList") return (*session)->GetSealList().map([](auto&&) {});
      if (call == "OESV4_Sign") return (*session)->Sign("S1", "p", Bytes{1}).map([](auto&&) {});
      return (*session)->GetSealInfoById("S1").map([](auto&&) {});
    }();
    ASSERT_FALSE(st) << c.lengths;
    EXPECT_EQ(st.error().What(), LengthFault("four", c.call, c.len).What()) << c.lengths;
  }

  Script(R"({"oes_v2": {"len1": {"list": 0}, "provider": {"name": "n"},
                        "seals": {"S": "3000"}, "len2": {"seal": 3, "name": 9}}})");
  EXPECT_EQ(V2(1).GetSealList().error().What(), LengthFault("two", "OES_GetSealList", 0).What());
  EXPECT_EQ(V2(1).GetSeal("S").error().What(), LengthFault("two", "OES_GetSeal", 3).What());
  EXPECT_EQ(V2(1).GetProviderInfo().error().What(),
            LengthFault("two", "OES_GetProviderInfo", 9).What());
  EXPECT_EQ(Offered(libs_[1], "list"), -1);
}

TEST_F(OesTest, ErrorTexts) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
  Install("b", MW_TEST_OES_V2, "two");
  plugins_.LoadAllOesSealPlugins();
  struct Code {
    int32_t rc;
    const char* text;
  } known[] = {{1, "需要设备登录密码"},
               {16, "用户取消操作"},
               {17, "接口不支持"},
               {512, "需要参数"},
               {99, "OES签章插件返回未知错误"}};
  for (const Code& k : known) {
    std::string rc = std::to_string(k.rc);
    Script(R"({"oes_v4": {"openRc": )" + rc + R"(, "providerRc": )" + rc + R"(, "errors": {")" +
           rc + R"(": "not asked"}}, "oes_v2": {"providerRc": )" + rc + "}}");
    EXPECT_EQ(V4(0).Open().error().What(), k.text);
    EXPECT_EQ(V4(0).GetProviderInfo().error().What(), k.text);
    EXPECT_EQ(V2(1).GetProviderInfo().error().What(), k.text);
  }

  // Session calls and version-2 calls ask the plug-in for its message, then fall back.
  Script(R"({"oes_v4": {"listRc": 5, "errors": {"5": "印章列表为空"}},
             "oes_v2": {"sealRc": 5, "errors": {"5": "印章不存在"}}})");
  {
    auto session = ScopedSession::Open(V4(0));
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->GetSealList().error().What(), "印章列表为空");
  }
  EXPECT_EQ(V2(1).GetSeal("S").error().What(), "印章不存在");
  Script(R"({"oes_v4": {"listRc": 5, "errRc": 3}, "oes_v2": {"sealRc": 5, "errRc": 3}})");
  {
    auto session = ScopedSession::Open(V4(0));
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->GetSealList().error().What(), "OES签章插件返回错误,错误号为：5");
    EXPECT_EQ((*session)->GetErrMessage(5).error().What(), "获取错误信息失败");
  }
  EXPECT_EQ(V2(1).GetSeal("S").error().What(), "OES签章插件返回错误,错误号为：5");
  // Inputs the plug-in needs are never sent empty.
  EXPECT_EQ(V2(1).GetSeal("").error().What(), MissingInput("two", "OES_GetSeal").What());
}

TEST_F(OesTest, VerifyPassesTheOnlineMode) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
  Install("b", MW_TEST_OES_V2, "two");
  plugins_.LoadAllOesSealPlugins();
  Script(R"({"oes_v4": {"verifyRc": 0}, "oes_v2": {"verifyRc": 0}})");
  struct Case {
    bool online;
    int32_t v4, v2;
  } cases[] = {{true, 1, 1}, {false, 2, 0}};
  for (const Case& c : cases) {
    {
      auto session = ScopedSession::Open(V4(0));
      ASSERT_TRUE(session);
      EXPECT_TRUE((*session)->Verify(Bytes{1}, Bytes{2}, c.online));
    }
    EXPECT_EQ(mw::testing::plugins::SeenByOes(libs_[0]).online, c.v4);
    // Empty property, method and time go as null pointers with length 0 (the plug-in checks).
    EXPECT_TRUE(V2(1).Verify(Bytes{1}, "", Bytes{2}, "", "", Bytes{3}, c.online));
    EXPECT_EQ(mw::testing::plugins::SeenByOes(libs_[1]).online, c.v2);
  }
  Script(R"({"oes_v4": {"verifyRc": 7, "errors": {"7": "验章失败"}}})");
  auto session = ScopedSession::Open(V4(0));
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->Verify(Bytes{1}, Bytes{2}, true).error().What(), "验章失败");
}

TEST_F(OesTest, ListingOverAllPlugins) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "OES test holder"}});
  ASSERT_TRUE(ca);
  testing::sealmaker::SealSpec spec;
  spec.certs = {ca->cert.der};
  spec.makerCert = ca->cert.der;
  Bytes gm = testing::sealmaker::Make(spec, [](const Bytes&) { return Bytes(64, 1); });

  Install("a", MW_TEST_OES_V2, "two");
  Install("b", MW_TEST_OES_V4, "four", R"(, "version": "v4")");
  Install("c", MW_TEST_OES_V2, "twoAgain");
  plugins_.LoadAllOesSealPlugins();
  Script(R"({"oes_v2": {"list": "G;国章;X;坏章;M;缺章", "seals": {"G": ")" + Hex(gm) +
         R"(", "X": "0102"}},
    "oes_v4": {"list": "S1\u0000一号\u0000S2\u0000二号\u0000",
               "seals": {"S1": {"certListHex": "308201"}}}})");
  auto items = plugins_.GetSealList();
  std::vector<std::string> seen;
  for (const auto& it : items) seen.push_back(it.Version + ":" + it.SealId + ":" + it.SealName);
  EXPECT_EQ(seen, (std::vector<std::string>{"v2:G:国章", "v4:S1:一号", "v2:G:国章"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Cert,
            common::Base64Encode(std::string(ca->cert.der.begin(), ca->cert.der.end())));
  EXPECT_EQ(items[0].V2, &V2(0));
  EXPECT_EQ(items[1].Cert, "MIIB");
  EXPECT_EQ(items[1].V4, &V4(1));
  auto v4 = mw::testing::plugins::SeenByOes(libs_[1]);
  EXPECT_EQ(v4.opened, 1);
  EXPECT_EQ(v4.closed, 1);

  // A plug-in whose session cannot be opened lists nothing; the others still do.
  Script(R"({"oes_v2": {"list": "G;国章", "seals": {"G": ")" + Hex(gm) +
         R"("}}, "oes_v4": {"openRc": 16}})");
  EXPECT_EQ(plugins_.GetSealList().size(), 2u);
}

// What support reads to tell a plug-in's fault from ours: with the manifest's debug on, a
// driven plug-in leaves every line of its calls; with it off, only the lines that the log's
// debug switch alone governs; with that switch off too, only the information lines.
TEST_F(OesTest, DiagnosticsLines) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4", "debug": true)");
  Install("b", MW_TEST_OES_V4, "quiet4", R"(, "version": "v4")");
  Install("c", MW_TEST_OES_V2, "two", R"(, "debug": true)");
  Install("d", MW_TEST_OES_V2, "quiet2");
  plugins_.LoadAllOesSealPlugins();
  Script(R"({"oes_v4": {
      "seals": {"S1": {"version": "4", "vender": "厂商", "sealName": "一号章", "certList": "MIIB",
                       "signerName": "张三", "signMethod": "sm2", "signatureHex": "0a0b",
                       "imageHex": "89504e47", "imageType": "png", "width": 40, "height": 30}},
      "signImage": {"imageHex": "ffd8", "imageType": "jpg", "width": 20, "height": 10},
      "signInfo": {"signVersion": "4", "sealId": "S1", "certInfoHex": "3081",
                   "signerName": "张三", "sealSignatureHex": "0102", "dataHashHex": "abcd",
                   "propertyInfo": "{\"password\":\"123456\"}", "certHex": "3083",
                   "signatureHex": "0e0f"},
      "signHex": "5151"},
    "oes_v2": {
      "image": {"imageHex": "89504e47", "width": 40, "height": 30},
      "info": {"sealId": "G", "version": "2", "sealName": "国章", "certInfo": "MIIC",
               "signerName": "李四", "signMethod": "sm2"},
      "sign": "sig"}})");
  const Bytes signedValue{0x51, 0x51}, digest{0xab, 0xcd}, seal{0x30, 0x00};

  struct Line {
    std::string text;  // after "seal "
    bool manifestDebug;
  };
  auto drive4 = [&](const OESV4SealPlugin& p, bool logDebug, std::vector<Line>& lines) {
    testing::support::LogCapture log(logDebug);
    auto session = ScopedSession::Open(p);
    EXPECT_TRUE(session);
    if (!session) return std::string();
    EXPECT_TRUE((*session)->GetSealImageById("S1"));
    EXPECT_TRUE((*session)->GetSealInfoById("S1"));
    EXPECT_TRUE((*session)->GetSignImage(signedValue, "0"));
    EXPECT_TRUE((*session)->GetSignInfo(signedValue));
    EXPECT_TRUE((*session)->Sign("S1", R"({"pin":"8888"})", digest));
    std::string head = "(oesId=" + std::to_string(p.Id) + ", session=" +
                       std::to_string(reinterpret_cast<uintptr_t>((*session)->Session));
    lines = {
        {"DEBUG GetSealImageById OESV4GetSealImageById" + head + ", sealId=S1) begin", false},
        {"DEBUG GetSealImageById OESV4GetSealImageById(imageLen=4, imageTypeLen=3)", false},
        {"DEBUG GetSealImageById OESV4GetSealImageById(image=iVBORw==, imageType=png, width=40, "
         "height=30) success",
         false},
        {"DEBUG GetSealInfoById OESV4GetSealInfoById" + head + ", sealId=S1) begin", false},
        {"DEBUG GetSealInfoById OESV4GetSealInfoById(versionLen=1, venderLen=6, sealTypeLen=0, "
         "sealNameLen=9, certListLen=4, signedDateLen=0, validStartLen=0, validEndLen=0, "
         "signerNameLen=6, signMethodLen=3, signatureLen=2)",
         true},
        {"DEBUG GetSealInfoById OESV4GetSealInfoById(version=4, vender=厂商, sealType=, "
         "sealName=一号章, certList=MIIB, signedDate=, validStart=, validEnd=, signerName=张三, "
         "signMethod=sm2, signature=0a0b)",
         true},
        {"DEBUG GetSealInfoById OESV4GetSealInfoById() success", false},
        {"DEBUG GetSignImage OESV4GetSignImage(UVE=) begin", false},
        {"DEBUG GetSignImage OESV4GetSignImage(imageLen=2, imageTypeLen=3)", false},
        {"DEBUG GetSignImage OESV4GetSignImage(image=/9g=, imageType=jpg, width=20, height=10)",
         true},
        {"DEBUG GetSignImage OESV4GetSignImage() success", false},
        {"DEBUG GetSignInfo OESV4GetSignInfo" + head + ", signedValue=UVE=) begin", true},
        {"DEBUG GetSignInfo OESV4GetSignInfo(signVersionLen=1, sealIdLen=2, sealVersionLen=0, "
         "venderIdLen=0, sealTypeLen=0, sealNameLen=0, certInfoLen=2, validStartLen=0, "
         "validEndLen=0, signedDateLen=0, signerNameLen=6, sealSignMethodLen=0, "
         "sealSignatureLen=2, timeInfoLen=0, dataHashLen=2, propertyInfoLen=21, certLen=2, "
         "signMethodLen=0, signatureLen=2)",
         true},
        {R"(DEBUG GetSignInfo OESV4GetSignInfo(signVersion=4, sealId=S1, sealVersion=, )"
         R"(venderId=, sealType=, sealName=, certInfo=MIE=, validStart=, validEnd=, signedDate=, )"
         R"(signerName=张三, sealSignMethod=, sealSignature=AQI=, timeInfo=, dataHash=abcd, )"
         R"(propertyInfo={"password":"**********"}, cert=MIM=, signMethod=, signature=0e0f) )"
         R"(success)",
         true},
        {"DEBUG Sign OESV4Sign" + head +
             R"(, sealId=S1, docProperty={"pin":"**********"}, digest=abcd) begin)",
         false},
        {"DEBUG Sign OESV4Sign(signedValue=UVE=) success", false},
    };
    return log.Text();
  };
  auto drive2 = [&](const OESSealPlugin& p, bool logDebug, std::vector<Line>& lines) {
    testing::support::LogCapture log(logDebug);
    EXPECT_TRUE(p.GetSealImage(seal, 0));
    EXPECT_TRUE(p.GetSealInfo(seal));
    EXPECT_TRUE(p.Sign("G", "prop", digest, "sm2", "20240101"));
    std::string plugin = "plugin(" + std::to_string(p.Id) + ":" + p.Name + ")";
    lines = {
        {"GetSealImage " + plugin + " GetSealImage=iVBORw== width=40 height=30", false},
        {"DEBUG GetSealInfo OESGetSealInfo(MAA=)", true},
        {"DEBUG GetSealInfo OESGetSealInfo(sealIdLen=1, versionLen=1, venderIdLen=0, "
         "sealTypeLen=0, sealNameLen=6, certInfoLen=4, validStartLen=0, validEndLen=0, "
         "signedDateLen=0, signerNameLen=6, signMethodLen=3)",
         true},
        {"DEBUG GetSealInfo OESGetSealInfo(sealId=G, version=2, venderId=, sealType=, "
         "sealName=国章, certInfo=MIIC, validStart=, validEnd=, signedDate=, signerName=李四, "
         "signMethod=sm2)",
         true},
        {"DEBUG Sign OESSign(sealId=G, digest=abcd)", false},
    };
    return log.Text();
  };

  for (bool manifestDebug : {true, false}) {
    std::vector<Line> lines4, lines2;
    std::string text = drive4(V4(manifestDebug ? 0 : 1), true, lines4);
    text += drive2(V2(manifestDebug ? 2 : 3), true, lines2);
    lines4.insert(lines4.end(), lines2.begin(), lines2.end());
    for (const Line& l : lines4) {
      bool written = text.find("seal " + l.text + "\n") != std::string::npos;
      EXPECT_EQ(written, manifestDebug || !l.manifestDebug)
          << "manifest debug " << manifestDebug << ": " << l.text;
    }
    EXPECT_EQ(text.find("123456"), std::string::npos);
    EXPECT_EQ(text.find("8888"), std::string::npos);
  }

  // The log's switch off: the information line stays, no debug line is written.
  std::vector<Line> lines4, lines2;
  std::string text = drive4(V4(0), false, lines4);
  text += drive2(V2(2), false, lines2);
  EXPECT_NE(text.find("seal " + lines2[0].text + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("DEBUG"), std::string::npos) << text;

  // The lengths line comes before the lengths are judged: it shows the faulty one.
  Script(R"({"oes_v4": {"seals": {"S1": {}}, "len1": {"sealName": -1}}})");
  testing::support::LogCapture log(true);
  auto session = ScopedSession::Open(V4(0));
  ASSERT_TRUE(session);
  EXPECT_FALSE((*session)->GetSealInfoById("S1"));
  EXPECT_TRUE(log.Contains("sealTypeLen=0, sealNameLen=-1, certListLen=0")) << log.Text();
}

// A plug-in that hands out DER as the certificate list: the value line carries its length and
// base64, and the log stays printable text.
TEST_F(OesTest, ABinaryCertificateListIsLoggedAsItsLengthAndBase64) {
  Install("a", MW_TEST_OES_V4, "four", R"(, "version": "v4", "debug": true)");
  plugins_.LoadAllOesSealPlugins();
  Script(R"({"oes_v4": {"seals": {"S1": {"sealName": "一号章",
                                          "certListHex": "30820005000102ff80"}}}})");
  testing::support::LogCapture log(true);
  {
    auto session = ScopedSession::Open(V4(0));
    ASSERT_TRUE(session) << session.error();
    auto info = (*session)->GetSealInfoById("S1");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->CertList, std::string("\x30\x82\x00\x05\x00\x01\x02\xff\x80", 9));
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find("sealName=一号章, certList=<binary, 9 bytes, base64 MIIABQABAv+A>, "),
            std::string::npos)
      << text;
  EXPECT_TRUE(Utf8Valid(text)) << text;
  for (char c : text) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace mw::seal::plugin::oes
