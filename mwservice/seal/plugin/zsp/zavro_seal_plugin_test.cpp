#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mwservice/seal/plugin/zsp/zsp_native.h"
#include "platform/executable.h"
#include "platform/registry.h"
#include "testing/plugins/install.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::seal::plugin::zsp {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A program folder with seal/zsp below it, a registry of its own and a plug-in script.
class ZspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("zsp");
    fs::create_directories(root_ / "bin");
    platform::SetExecutablePathForTesting((root_ / "bin" / "mwservice").string());
    reg::SetHiveFolder(reg::Hive::CurrentUser, (root_ / "reg").string());
    env_ = std::make_unique<mw::testing::support::ScopedEnv>("MW_TEST_PLUGIN_SCRIPT",
                                                             (root_ / "script.json").string());
    Script(R"({})");
  }
  void TearDown() override {
    platform::SetExecutablePathForTesting("");
    reg::SetHiveFolder(reg::Hive::CurrentUser, "");
  }

  void Script(const std::string& json) { Spit(root_ / "script.json", json); }
  fs::path ZspFolder() const { return root_ / "bin" / "seal" / "zsp"; }

  // Copies a signed fixture into seal/zsp/<folder>, its manifest naming the plug-in `name`.
  fs::path Install(const std::string& folder, const std::string& fixture, const std::string& name) {
    mw::testing::plugins::InstallZsp(root_ / "bin", fs::path(MW_TEST_ZSP_DIR) / fixture, folder,
                                     name);
    return ZspFolder() / folder;
  }

  std::unique_ptr<ZavroSealPlugin> Load(const std::string& fixture, const std::string& name) {
    fs::path dir = Install(fixture, fixture, name);
    ZspConfig config;
    EXPECT_TRUE(json::Unmarshal(Slurp(dir / "zsp.json"), config));
    auto plugin = New(name, (dir / "plugin.so").string(), config.Signature);
    EXPECT_TRUE(plugin) << plugin.error();
    return plugin ? std::move(*plugin) : nullptr;
  }

  fs::path root_;
  std::unique_ptr<mw::testing::support::ScopedEnv> env_;
  ZspPlugins plugins_;
};

std::vector<std::string> Sns(const std::vector<SealListItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Plugin->Name + "/" + it.SealSn);
  return out;
}

TEST_F(ZspTest, LoadsFoldersInNameOrderAndListsWellFormedItems) {
  Install("b", "zsp_b", "second");
  Install("a", "zsp", "first");
  fs::create_directories(ZspFolder() / "c");  // no manifest: skipped
  Script(R"({"zsp": {"list": "S1:公章:C1;S2:two;S3:n:c:x;S4:合同章:C4"},
             "zsp_b": {"list": "B1:b:CB"}})");
  plugins_.LoadAllZavroSealPlugins(nullptr);
  ASSERT_EQ(plugins_.LoadedPlugins().size(), 2u);
  EXPECT_EQ(plugins_.LoadedPlugins()[0]->Name, "first");
  EXPECT_EQ(plugins_.LoadedPlugins()[0]->Path, (ZspFolder() / "a" / "plugin.so").string());
  auto items = plugins_.GetSealList();
  EXPECT_EQ(Sns(items), (std::vector<std::string>{"first/S1", "first/S4", "second/B1"}));
  EXPECT_EQ(items[1].SealName, "合同章");
  EXPECT_EQ(items[1].CertSn, "C4");
}

TEST_F(ZspTest, SignatureGuardsTheLoad) {
  Install("a", "flipped", "flipped");
  Install("b", "zsp", "good");
  testing::support::LogCapture log;
  plugins_.LoadAllZavroSealPlugins(nullptr);
  ASSERT_EQ(plugins_.LoadedPlugins().size(), 1u);
  EXPECT_EQ(plugins_.LoadedPlugins()[0]->Name, "good");
  EXPECT_NE(log.Text().find("验证插件库签名失败"), std::string::npos);

  fs::path lib = ZspFolder() / "b" / "plugin.so";
  ZspConfig config;
  ASSERT_TRUE(json::Unmarshal(Slurp(ZspFolder() / "b" / "zsp.json"), config));
  // Signed by the test signer, the second trusted one.
  EXPECT_TRUE(CheckSignature(lib.string(), config.Signature));
  auto bad = CheckSignature((ZspFolder() / "a" / "plugin.so").string(), config.Signature);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "验证插件库签名失败");
  EXPECT_FALSE(CheckSignature(lib.string(), "not base64"));
  EXPECT_FALSE(CheckSignature((root_ / "missing.so").string(), config.Signature));
}

// What runs is the checked copy: the file may be rewritten in place or replaced afterwards.
TEST_F(ZspTest, LibraryChangedOnDiskAfterTheCheckIsNotWhatRuns) {
  Script(R"({"zsp": {"provider": {"name": "checked", "company": "c", "version": "1"}},
             "zsp_b": {"provider": {"name": "swapped", "company": "c", "version": "1"}}})");
  auto plugin = Load("zsp", "p");
  ASSERT_TRUE(plugin);
  std::string other = Slurp(fs::path(MW_TEST_ZSP_DIR) / "zsp_b" / "plugin.so");
  {
    std::fstream inPlace(plugin->Path, std::ios::binary | std::ios::in | std::ios::out);
    inPlace.write(other.data(), static_cast<std::streamsize>(other.size()));
  }
  auto info = plugin->GetProviderInfo();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->GetName(), "checked");
  fs::remove(plugin->Path);
  Spit(plugin->Path, other);
  EXPECT_EQ(plugin->GetProviderInfo()->GetName(), "checked");
}

TEST_F(ZspTest, RegistryPluginsFollowTheFirstCallersSetting) {
  fs::path dir = Install("a", "zsp", "folder");
  ZspConfig config;
  ASSERT_TRUE(json::Unmarshal(Slurp(dir / "zsp.json"), config));
  auto key =
      reg::Key::CreateOrOpen(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\Seal\\plugin\\fromreg");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString("path", (dir / "plugin.so").string()));
  ASSERT_TRUE(key->SetString("signature", config.Signature));
  ASSERT_TRUE(
      reg::Key::CreateOrOpen(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\Seal\\plugin\\nopath")
          ->SetString("signature", config.Signature));
  Script(R"({"zsp": {"list": "S1:n:C1"}})");
  ZspLoadSetting on{true};
  plugins_.LoadAllZavroSealPlugins(&on);
  plugins_.LoadAllZavroSealPlugins(nullptr);
  ASSERT_EQ(plugins_.LoadedPlugins().size(), 2u);
  EXPECT_EQ(plugins_.LoadedPlugins()[1]->Name, "fromreg");
  // The same library twice: two slots, its seals twice.
  EXPECT_NE(plugins_.LoadedPlugins()[0]->Id, plugins_.LoadedPlugins()[1]->Id);
  EXPECT_EQ(Sns(plugins_.GetSealList()), (std::vector<std::string>{"folder/S1", "fromreg/S1"}));
}

TEST_F(ZspTest, LaterSettingIsIgnored) {
  Install("a", "zsp", "folder");
  ZspLoadSetting off{false}, on{true};
  plugins_.LoadAllZavroSealPlugins(&off);
  plugins_.LoadAllZavroSealPlugins(&on);
  EXPECT_EQ(plugins_.LoadedPlugins().size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "reg" / "HKEY_CURRENT_USER"));
}

TEST_F(ZspTest, NoPluginFolderReadsNoRegistry) {
  ZspLoadSetting on{true};
  plugins_.LoadAllZavroSealPlugins(&on);
  EXPECT_TRUE(plugins_.LoadedPlugins().empty());
  EXPECT_FALSE(reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\Seal\\plugin"));
}

TEST_F(ZspTest, EmptyRegistryLogsNoDrivers) {
  fs::create_directories(ZspFolder());
  testing::support::LogCapture log;
  ZspLoadSetting on{true};
  plugins_.LoadAllZavroSealPlugins(&on);
  EXPECT_TRUE(reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\Seal\\plugin"));
  EXPECT_NE(log.Text().find("no drivers"), std::string::npos);
}

// Faulty answers of a plug-in end the call with an error and never touch memory past a buffer.
TEST_F(ZspTest, HostileListAnswersFailCleanly) {
  auto plugin = Load("zsp", "p");
  ASSERT_TRUE(plugin);
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {R"("listRc": 5, "listLen1": 0, "errors": {"5": "无印章"})", "无印章"},
      {R"("listLen1": 0, "errors": {"0": "空列表"})", "空列表"},
      {R"("listLen1": -3, "errRc": 9)", "签章插件p返回错误：0x9"},
      {R"("listLen1": 2147483647)", "签章插件p的GetSealList返回了无效的长度2147483647"},
      {R"("listLen2": -1)", "签章插件p的GetSealList返回了无效的长度-1"},
      {R"("listLen1": 3, "errors": {"42": "缓冲区太小"})", "缓冲区太小"},
  };
  for (const Case& c : cases) {
    Script(std::string(R"({"zsp": {"list": "S1:印章:C1", )") + c.script + "}}");
    auto items = plugin->GetSealList();
    ASSERT_FALSE(items) << c.script;
    EXPECT_EQ(items.error().What(), c.error) << c.script;
  }
  // A length past what was written is not read past the text.
  Script(R"({"zsp": {"list": "S1:印章:C1", "listLen2": 100000}})");
  ASSERT_TRUE(plugin->GetSealList());
  EXPECT_EQ(plugin->GetSealList()->size(), 1u);
}

TEST_F(ZspTest, SealDataAndTheDolvTrailingZero) {
  auto dolv = Load("zsp", "dolv");
  auto other = Load("zsp_b", "other");
  ASSERT_TRUE(dolv && other);
  Script(R"({"zsp": {"seals": {"Z": "30030201ff00", "N": "300302010a"}},
             "zsp_b": {"seals": {"Z": "30030201ff00"}}})");
  EXPECT_EQ(*dolv->GetSeal("Z"), (Bytes{0x30, 0x03, 0x02, 0x01, 0xff}));
  EXPECT_EQ(dolv->GetSeal("N")->size(), 5u);
  EXPECT_EQ(other->GetSeal("Z")->size(), 6u);

  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {R"("sealRc": 7, "errors": {"7": "印章不存在"})", "印章不存在"},
      {R"("sealLen": -1)", "签章插件dolv的GetSeal返回了无效的长度-1"},
      {R"("sealLen": 102401)", "签章插件dolv的GetSeal返回了无效的长度102401"},
      {R"("sealRc": 7, "errRc": 5)", "签章插件dolv返回错误：0x5"},
  };
  for (const Case& c : cases) {
    Script(std::string(R"({"zsp": {"seals": {"Z": "00"}, )") + c.script + "}}");
    auto seal = dolv->GetSeal("Z");
    ASSERT_FALSE(seal) << c.script;
    EXPECT_EQ(seal.error().What(), c.error) << c.script;
  }
}

TEST_F(ZspTest, ProviderInfoAndMessages) {
  auto plugin = Load("zsp", "p");
  auto noMessage = Load("zsp_noerr", "bare");
  ASSERT_TRUE(plugin && noMessage);
  // 256 units fill the buffer without a zero; the UTF-8 form is cut to 255 bytes whole.
  std::string longName;
  for (int i = 0; i < 256; ++i) longName += "印";
  Script(R"({"zsp": {"provider": {"name": ")" + longName +
         R"(", "company": "公司", "version": "4.1"}},
             "zsp_noerr": {"providerRc": 16}})");
  auto info = plugin->GetProviderInfo();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->GetName(), longName.substr(0, 255));
  EXPECT_EQ(info->GetCompany(), "公司");
  EXPECT_EQ(info->GetVersion(), "4.1");
  auto bare = noMessage->GetProviderInfo();
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().What(), "签章插件bare返回错误：0x-1");

  // Missing slots and exports answer -1 without calling anything.
  int32_t len = 10;
  EXPECT_EQ(native::getSealList(0, nullptr, 0, &len), -1);
  EXPECT_EQ(native::getSealList(257, nullptr, 0, &len), -1);
  EXPECT_EQ(native::getSealList(200, nullptr, 0, &len), -1);
}

TEST(ZspUtf16, RoundTripsAndReplacesBrokenSurrogates) {
  std::string text = "印章 seal 😀";
  EXPECT_EQ(native::Utf16ToUtf8(native::Utf8ToUtf16(text)), text);
  EXPECT_EQ(native::Utf16ToUtf8(u"a\xD800"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace mw::seal::plugin::zsp
