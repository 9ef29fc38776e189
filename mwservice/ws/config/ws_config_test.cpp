#include "mwservice/ws/config/ws_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "mwservice/common/config_file.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::ws::config {
namespace {

// A temporary install tree: <root>/inst/bin/mwservice, so the shared configuration folder
// is <root>/config/middleware.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("mwcfg");
    ASSERT_FALSE(root_.empty());
    bin_ = root_ + "/inst/bin";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    log::ResetForTesting();
  }
  void TearDown() override {
    platform::SetExecutablePathForTesting("");
    platform::SetExecutablePathErrorForTesting("");
  }
  void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::MakeFolders(platform::DirName(path), 0755));
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Shared(const std::string& file) { return root_ + "/config/middleware/" + file; }
  std::string Beside(const std::string& file) { return bin_ + "/" + file; }

  std::string root_, bin_;
};

TEST_F(InstallTree, SharedFolderPreferredOverTheExecutablesFolder) {
  Write(Shared("wsConfig.json"), R"({"mw-service":{"port":1111}})");
  Write(Beside("wsConfig.json"), R"({"mw-service":{"port":2222}})");
  ::testing::internal::CaptureStderr();
  auto cfg = LoadConfig();
  std::string err = testing::support::TakeCapturedStderr();
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->mwService.GetPort(), 1111);
  EXPECT_NE(err.find("common find config wsConfig.json of moudle middleware from " +
                     Shared("wsConfig.json")),
            std::string::npos)
      << err;
}

TEST_F(InstallTree, FallbackBesideTheExecutableEvenWhenMissing) {
  ::testing::internal::CaptureStderr();
  auto path = common::FindConfigFile("middleware", "wsConfig.json");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, Beside("wsConfig.json"));
  auto cfg = LoadConfig();
  std::string err = testing::support::TakeCapturedStderr();
  EXPECT_FALSE(cfg);
  EXPECT_NE(err.find("of moudle middleware from" + Beside("wsConfig.json")), std::string::npos);
  EXPECT_NE(err.find(" LoadConfig open "), std::string::npos) << err;
  // The first search makes the shared folder, never world-writable.
  struct stat st;
  ASSERT_EQ(stat((root_ + "/config").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0002, 0u);

  Write(Beside("wsConfig.json"), R"({"mw-service":{"port":2222}})");
  ::testing::internal::CaptureStderr();
  cfg = LoadConfig();
  testing::support::TakeCapturedStderr();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->mwService.GetPort(), 2222);
}

TEST_F(InstallTree, AFolderNamedLikeTheFileCountsAsFound) {
  ASSERT_TRUE(platform::MakeFolders(Shared("wsConfig.json"), 0755));
  Write(Beside("wsConfig.json"), "{}");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*common::FindConfigFile("middleware", "wsConfig.json"), Shared("wsConfig.json"));
  EXPECT_FALSE(LoadConfig());
  testing::support::TakeCapturedStderr();
}

TEST_F(InstallTree, SearchFailsWhenTheSharedFolderCannotBeMade) {
  Write(root_ + "/config", "a file where the folder should be");
  Write(Beside("wsConfig.json"), "{}");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(common::FindConfigFile("middleware", "wsConfig.json"));
  EXPECT_FALSE(LoadConfig());
  testing::support::TakeCapturedStderr();

  platform::SetExecutablePathErrorForTesting("no executable path");
  auto path = common::FindConfigFile("middleware", "wsConfig.json");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "no executable path");
}

TEST(WsConfigDecode, EmptyObjectGivesDefaultsAndNoOptionalSections) {
  auto cfg = DecodeConfig("{}");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->mwService.GetPort(), 18210);
  EXPECT_FALSE(cfg->mwService.sealEnable);
  EXPECT_FALSE(cfg->mwService.mwTls);
  EXPECT_EQ(cfg->httpService.GetPort(), 18215);
  EXPECT_EQ(cfg->oldService.p11Service.GetMaxPendingSize(), 256ull << 20);
  EXPECT_EQ(cfg->log.logOut, "");
  EXPECT_FALSE(cfg->notify);
  EXPECT_FALSE(cfg->context);
  EXPECT_FALSE(cfg->skfLoadReg);
  EXPECT_FALSE(cfg->passwordPolicy);
  EXPECT_FALSE(cfg->allowedOrigins);
  EXPECT_EQ(cfg->GetRequestTimeout(), 10);
  EXPECT_EQ(cfg->GetMaxPendingConnections(), 256);
  // Absent bounds are the client's defaults; a zero too.
  const common::HttpLimits limits = cfg->httpLimits.Get();
  const common::HttpLimits defaults;
  EXPECT_EQ(limits.timeStampAnswer, defaults.timeStampAnswer);
  EXPECT_EQ(limits.headers, defaults.headers);
  EXPECT_EQ(limits.download, 0u);
  auto zero = DecodeConfig(R"({"httpLimits": {"cloudAnswer": 0}})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->httpLimits.Get().cloudAnswer, defaults.cloudAnswer);
}

TEST(WsConfigDecode, PortRules) {
  struct Case {
    const char* text;
    int mw, seal, pmr3, mwTls, sealTls, pmr3Tls;
  };
  const Case cases[] = {
      {R"({"mw-service":{"port":0}})", 18210, 18211, 18212, 18310, 18311, 18312},
      {R"({"mw-service":{"Port":1,"SEALPORT":2,"pmr3port":3,"mwTls":{"port":4},"sealTls":{"port":5},"pmr3Tls":{"port":6}}})",
       1, 2, 3, 4, 5, 18312},
      {R"({"mw-service":{"mwTls":{},"sealTls":{"port":0}}})", 18210, 18211, 18212, 18310, 18311,
       18312},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeConfig(c.text);
    ASSERT_TRUE(cfg) << c.text;
    const auto& m = cfg->mwService;
    EXPECT_EQ(m.GetPort(), c.mw) << c.text;
    EXPECT_EQ(m.GetSealPort(), c.seal) << c.text;
    EXPECT_EQ(m.GetPmr3Port(), c.pmr3) << c.text;
    EXPECT_EQ(m.GetMwTlsPort(), c.mwTls) << c.text;
    EXPECT_EQ(m.GetSealTlsPort(), c.sealTls) << c.text;
    EXPECT_EQ(m.GetPmr3TlsPort(), c.pmr3Tls) << c.text;
  }
}

// The approval servers of the p11 online administration: absent means any address, which is
// not the same as an empty list.
TEST(WsConfigDecode, P11OnlineAdminServers) {
  auto none = DecodeConfig(R"({"old-service": {"p11-service": {"enable": true}}})");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->oldService.p11Service.onlineAdminServers);
  auto empty = DecodeConfig(R"({"old-service": {"p11-service": {"onlineAdminServers": []}}})");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->oldService.p11Service.onlineAdminServers, std::vector<std::string>{});
  auto two = DecodeConfig(
      R"({"old-service": {"p11-service": {"OnlineAdminServers": ["https://ca/a/", "http://b"]}}})");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->oldService.p11Service.onlineAdminServers,
            (std::vector<std::string>{"https://ca/a/", "http://b"}));
}

TEST(WsConfigDecode, EverySection) {
  const char* text = R"({
    "mw-service": {"port": 18210, "seal-enable": true, "PMR3-ENABLE": true,
                   "mwTls": {"port": 18310, "certFile": "c.pem", "keyFile": "k.pem"},
                   "enableReloadDevice": true, "enableSM2NegativeSignature": true,
                   "disableKeyFormatAuth": true, "enableCheckDeviceValid": true},
    "old-service": {"delayConnectionClose": 3, "p11-service": {"enable": true, "tls": {"certFile": "p"},
                                                     "maxPendingSize": 4096},
                    "webseal-service": {"enable": true, "context": "seal1", "maxPendingSize": 4096},
                    "webpdf-service": {"context": "pdf"}, "connect-com": {"enable": true}},
    "http-service": {"enable": true, "disableRange": true, "tls": {}},
    "ui": {"name": "x"},
    "log": {"logOut": "file", "debug": true},
    "notify": {"enable": true, "notifies": [{"name": "certDate", "enable": true, "certAlertDay": 30,
               "actions": [{"url": "u", "text": "t"}], "issuers": ["CA1"]}]},
    "message": {"server": "http://m", "projectId": "p1"},
    "certIdPolicies": [{"issuer": "*", "certIdPolicy": "sn"}],
    "context": [{"name": "ts1", "type": "timestamp", "provider": "ts", "default": true,
                 "ts": {"url": "http://ts", "hashAlg": "SM3"}},
                {"name": "m", "type": "mkey", "provider": "vqe",
                 "vqe": {"url": "u", "orders": {"login": {"name": "n", "transType": 2, "qrCodeType": 1}}}},
                {"name": "l", "type": "verify", "provider": "local", "local": {"chains": [["a", "b"]]}},
                {"name": "c", "type": "verify", "provider": "cloud",
                 "cloud": {"url": "https://c", "appId": "i", "appKey": "k", "debug": true}},
                {"name": "s", "type": "verify", "provider": "svs", "svs": {"addr": "1.2.3.4:5"}}],
    "skfLoadReg": {"enable": true, "excludes": ["x.so"]},
    "passwordPolicy": {"mustChangeDefault": true, "rule": {"rule": 1, "minLength": 6, "maxLength": 16,
                       "regexp": "^(?=.*\\d).+$", "errorMessage": "bad %s", "descriptions": ["d"]}},
    "allowedOrigins": ["http://127.0.0.1:8080"],
    "httpConnectTimeout": 5, "HTTPIdleTimeout": 7,
    "requestTimeout": 3, "maxPendingConnections": 64,
    "httpLimits": {"TimeStampAnswer": 1000, "uploadAnswer": 2000, "managementAnswer": 3000,
                   "cloudAnswer": 4000, "sealServerAnswer": 5000, "mobileAnswer": 6000,
                   "headers": 7000, "download": 8000},
    "somethingNew": [1, 2, 3]
  } {"second": "value ignored"})";
  auto cfg = DecodeConfig(text);
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_TRUE(cfg->mwService.sealEnable);
  EXPECT_TRUE(cfg->mwService.pmr3Enable);
  EXPECT_EQ(cfg->mwService.mwTls->certFile, "c.pem");
  EXPECT_TRUE(cfg->mwService.enableSM2NegativeSignature);
  EXPECT_EQ(cfg->oldService.delayConnectionClose, 3);
  EXPECT_EQ(cfg->oldService.p11Service.tls->certFile, "p");
  EXPECT_EQ(cfg->oldService.p11Service.GetMaxPendingSize(), 4096u);
  EXPECT_EQ(cfg->oldService.websealService.context, "seal1");
  EXPECT_EQ(cfg->oldService.websealService.GetMaxPendingSize(), 4096u);
  EXPECT_EQ(WebSealService{}.GetMaxPendingSize(), 256u << 20);
  EXPECT_EQ(cfg->oldService.webpdfService.context, "pdf");
  EXPECT_TRUE(cfg->oldService.connectCom.enable);
  EXPECT_EQ(cfg->httpService.GetTlsPort(), 18315);
  EXPECT_EQ(cfg->log.logOut, "file");
  ASSERT_TRUE(cfg->notify);
  EXPECT_EQ(cfg->notify->notifies.at(0).actions.at(0).url, "u");
  EXPECT_EQ(cfg->notify->notifies.at(0).certAlertDay, 30);
  EXPECT_EQ(cfg->message.projectId, "p1");
  EXPECT_EQ(cfg->certIdPolicies.at(0).certIdPolicy, "sn");
  ASSERT_TRUE(cfg->context);
  ASSERT_EQ(cfg->context->size(), 5u);
  EXPECT_TRUE(cfg->context->at(0).isDefault);
  EXPECT_EQ(cfg->context->at(0).ts->hashAlg, "SM3");
  EXPECT_EQ(cfg->context->at(1).vqe->orders.at("login").transType, 2);
  EXPECT_EQ(cfg->context->at(2).local->chains.at(0).at(1), "b");
  EXPECT_TRUE(cfg->context->at(3).cloud->debug);
  EXPECT_EQ(cfg->context->at(4).svs->addr, "1.2.3.4:5");
  EXPECT_EQ(cfg->httpConnectTimeout, 5);
  EXPECT_EQ(cfg->httpIdleTimeout, 7);
  EXPECT_EQ(cfg->GetRequestTimeout(), 3);
  EXPECT_EQ(cfg->GetMaxPendingConnections(), 64);
  const common::HttpLimits limits = cfg->httpLimits.Get();
  EXPECT_EQ(
      std::vector<uint64_t>({limits.timeStampAnswer, limits.uploadAnswer, limits.managementAnswer,
                             limits.cloudAnswer, limits.sealServerAnswer, limits.mobileAnswer,
                             limits.headers, limits.download}),
      std::vector<uint64_t>({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}));
  EXPECT_EQ(cfg->skfLoadReg->Excludes.at(0), "x.so");
  EXPECT_EQ(cfg->passwordPolicy->Rule->Regexp, "^(?=.*\\d).+$");
  EXPECT_EQ(cfg->allowedOrigins->at(0), "http://127.0.0.1:8080");
}

TEST(WsConfigDecode, UnreadableFiles) {
  const char* bad[] = {
      "",
      "\xEF\xBB\xBF{}",                      // a byte-order mark is not JSON
      R"({"mw-service":{"port":"18210"}})",  // wrong type
      R"({"mw-service":{"seal-enable":1}})",
      R"({"certIdPolicies":{}})",
      R"({"context":[{"default":"yes"}]})",
      R"({"httpLimits":{"download":-1}})",
      "[]",
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeConfig(text)) << text;
}

class RegConfigTest : public InstallTree {};

TEST_F(RegConfigTest, ReadReg) {
  Write(Beside("regConfig.json"), R"({"items":[
      {"key":"HKCU\\Soft","name":"Count","type":"int","value":"-42"},
      {"key":"HKCU\\Soft","name":"Count","type":"int","value":"7"},
      {"key":"HKCU\\Soft","name":"Label","type":"string","value":"签名"},
      {"key":"HKCU\\Soft","name":"Caps","type":"INT","value":"1"},
      {"key":"HKCU\\Soft","name":"Bad","type":"int","value":"12a"},
      {"key":"HKCU\\Soft","name":"Huge","type":"int","value":"99999999999999999999"},
      {"key":"HKCU\\Soft","name":"Plus","type":"int","value":"+5"}]})");
  ::testing::internal::CaptureStderr();
  auto count = ReadReg("HKCU\\Soft", "Count");
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(std::get<int64_t>(*count), -42);  // the first of two equal items
  EXPECT_EQ(std::get<std::string>(*ReadReg("HKCU\\Soft", "Label")), "签名");
  EXPECT_EQ(std::get<int64_t>(*ReadReg("HKCU\\Soft", "Plus")), 5);
  EXPECT_EQ(ReadReg("HKCU\\Soft", "Caps").error().message, "不支持的值类型");
  EXPECT_EQ(ReadReg("HKCU\\Soft", "count").error().message, "配置项不存在");  // case counts
  EXPECT_EQ(ReadReg("hkcu\\soft", "Count").error().message, "配置项不存在");
  EXPECT_EQ(ReadReg("HKCU\\Soft", "Bad").error().message, "parsing \"12a\": invalid syntax");
  EXPECT_EQ(ReadReg("HKCU\\Soft", "Huge").error().message,
            "parsing \"99999999999999999999\": value out of range");
  // The file is read afresh on every call.
  Write(Beside("regConfig.json"),
        R"({"items":[{"key":"k","name":"n","type":"string","value":"v2"}]})");
  EXPECT_EQ(std::get<std::string>(*ReadReg("k", "n")), "v2");
  Write(Beside("regConfig.json"), "not json");
  EXPECT_FALSE(ReadReg("k", "n"));
  testing::support::TakeCapturedStderr();
}

}  // namespace
}  // namespace mw::ws::config
