// The context, client-configuration, evidence, user-list and enrolment methods over a real
// websocket connection: fake evidence stores and a recording enrolment client, soft keys for
// the user list, and sof.json in a temporary install tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/tree_test_support.h"
#include "mwservice/ws/context/fake/fake_contexts_test_support.h"
#include "mwservice/ws/context/fake/fake_store_mkey_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/mwapi/cert_item.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"
#include "platform/executable.h"
#include "softskf/certgen/certgen.h"
#include "testing/cloud/fake_cloud.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi {
namespace {

using context::fake::FakeEnrollClient;
using context::fake::FakeStoreContext;
using context::manager::ContextManager;
using json::Value;
using mw::ws::handler::mwapi::testing::MwTestService;
namespace fs = std::filesystem;

std::string B64(const softskf::certgen::Bytes& b) {
  return common::Base64Encode({reinterpret_cast<const char*>(b.data()), b.size()});
}

// "ev" is the default evidence store, "archive" another; a recording enrolment client is
// installed; the executable sits in <dir>/opt/bin, so the config folder is <dir>/config.
class MwContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_->SetStore("ev", ev_);
    manager_->SetStore("archive", archive_);
    manager_->SetDefaultStore("ev");
    FakeEnrollClient::Install(enroll_);
    dir_ = mw::testing::support::MakeTestDir("mwctx");
    fs::create_directories(dir_ + "/opt/bin");
    platform::SetExecutablePathForTesting(dir_ + "/opt/bin/mwservice");
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    page_.reset();
    pmr1::SetEnrollClientFactory(nullptr);
    platform::SetExecutablePathForTesting("");
    fs::remove_all(dir_);
  }
  std::string Call(std::string_view method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  std::string Call(std::string_view method, const Value& param) {
    return Call(method, param.dump());
  }
  std::string Call(std::string_view method, const char* param) {
    return Call(method, std::string(param));
  }
  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::shared_ptr<ContextManager> manager_ = ContextManager::NewEmptyContextManager();
  std::shared_ptr<FakeStoreContext> ev_ = std::make_shared<FakeStoreContext>("ev");
  std::shared_ptr<FakeStoreContext> archive_ = std::make_shared<FakeStoreContext>("archive");
  std::shared_ptr<FakeEnrollClient> enroll_ =
      std::make_shared<FakeEnrollClient>(pmr1::ImageInfo{{0x89, 'P', 'N', 'G', 0}, 640, 320});
  std::string dir_;
  MwTestService svc_{service::ServiceId::Mw,
                     mw::ws::handler::mwapi::testing::EnvWithContexts(manager_)};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(MwContexts, GetContextOverTheFourTypes) {
  EXPECT_EQ(Call("GetContext", R"({"type":"mkey"})"), R"({"ret":0,"info":{"hasConfig":false}})");
  manager_->SetVerify("v", std::make_shared<context::fake::FakeVerifyContext>("v"));
  manager_->SetTimeStamp("t", std::make_shared<context::fake::FakeTimeStampContext>("t", 1));
  manager_->SetMKey("m", std::make_shared<context::fake::FakeMKeyContext>());
  const std::pair<const char*, const char*> present[] = {
      {"verify", "v"}, {"timestamp", "t"}, {"store", "archive"}, {"mkey", "m"}};
  for (const auto& [type, name] : present) {
    SCOPED_TRACE(type);
    const std::string yes = R"({"ret":0,"info":{"hasConfig":true}})";
    EXPECT_EQ(Call("GetContext", Value{{"type", type}}), yes);
    EXPECT_EQ(Call("GetContext", Value{{"type", type}, {"name", name}}), yes);
    EXPECT_EQ(Call("GetContext", Value{{"type", type}, {"name", "ev2"}}),
              R"({"ret":0,"info":{"hasConfig":false}})");
  }
  // Types are exact; the name of another type's context does not count.
  EXPECT_EQ(Call("GetContext", R"({"type":"store","name":"v"})"),
            R"({"ret":0,"info":{"hasConfig":false}})");
  EXPECT_EQ(Call("GetContext", R"({"type":"x"})"), R"({"ret":-1,"msg":"不支持的环境类型:x"})");
  EXPECT_EQ(Call("GetContext", R"({"type":"Verify","name":"v"})"),
            R"({"ret":-1,"msg":"不支持的环境类型:Verify"})");
  for (const char* param : {"", "{}", R"({"name":"v"})", R"({"type":1})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("GetContext", std::string(param)), kParamError);
  }
}

TEST_F(MwContexts, SetContextChecksItsKeysAndTheSettings) {
  const std::string missing[] = {"",
                                 "{}",
                                 R"({"name":"n","type":"verify"})",
                                 R"({"type":"verify","provider":"local"})",
                                 R"({"name":"n","provider":"local"})",
                                 R"({"name":"n","type":"verify","provider":""})"};
  for (const auto& param : missing) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("SetContext", param), kParamError);
  }
  struct Case {
    Value param;
    std::string reply;
  };
  const Case cases[] = {
      {{{"name", "s"}, {"type", "verify"}, {"provider", "svs"}},
       R"({"ret":-1,"msg":"缺少SVS配置参数"})"},
      {{{"name", "s"}, {"type", "verify"}, {"provider", "svs"}, {"svs", {{"addr", ""}}}},
       R"({"ret":-1,"msg":"缺少SVS配置参数"})"},
      {{{"name", "t"}, {"type", "timestamp"}, {"provider", "ts"}},
       R"({"ret":-1,"msg":"缺少时间戳配置参数"})"},
      {{{"name", "c"}, {"type", "store"}, {"provider", "cloud"}},
       R"({"ret":-1,"msg":"缺少密码云配置参数"})"},
      {{{"name", "n"}, {"type", "verify"}, {"provider", "x"}},
       R"({"ret":-1,"msg":"不支持的Context:verify Provider类型x"})"},
      {{{"name", "n"}, {"type", "timestamp"}, {"provider", "local"}},
       R"({"ret":-1,"msg":"不支持的Context:timestamp Provider类型local"})"},
      {{{"name", "n"}, {"type", "box"}, {"provider", "p"}},
       R"({"ret":-1,"msg":"不支持的Context类型box"})"},
      // Another provider of a store is no error and adds nothing.
      {{{"name", "other"}, {"type", "store"}, {"provider", "disk"}}, R"({"ret":0})"},
      // A wrong type inside a setting makes the whole text unreadable.
      {{{"name", "t"}, {"type", "timestamp"}, {"provider", "ts"}, {"ts", {{"url", 1}}}},
       kParamError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    EXPECT_EQ(Call("SetContext", c.param), c.reply);
  }
  EXPECT_EQ(Call("GetContext", R"({"type":"store","name":"other"})"),
            R"({"ret":0,"info":{"hasConfig":false}})");
  EXPECT_EQ(Call("GetContext", R"({"type":"verify"})"), R"({"ret":0,"info":{"hasConfig":false}})");

  EXPECT_EQ(
      Call("SetContext", Value{{"name", "t1"},
                               {"type", "timestamp"},
                               {"provider", "ts"},
                               {"ts", {{"url", "http://127.0.0.1:9/"}, {"hashAlg", "SHA256"}}}}),
      R"({"ret":0})");
  EXPECT_EQ(Call("GetContext", R"({"type":"timestamp","name":"t1"})"),
            R"({"ret":0,"info":{"hasConfig":true}})");
}

TEST_F(MwContexts, ALocalContextAddedByAPageServesByNameOnly) {
  auto ca = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Page CA"}});
  auto other = softskf::certgen::MakeCa(softskf::certgen::KeyType::SM2, {{"CN", "Unrelated CA"}});
  auto key = softskf::certgen::GenerateKey(softskf::certgen::KeyType::SM2, 0);
  ASSERT_TRUE(ca && other && key);
  softskf::certgen::CertSpec spec;
  spec.subject = {{"CN", "page leaf"}};
  spec.publicPem = key->publicPem;
  auto leaf = softskf::certgen::Issue(*ca, spec);
  spec.notBeforeSeconds = -3 * 86400;
  spec.notAfterSeconds = -86400;
  auto expired = softskf::certgen::Issue(*ca, spec);
  ASSERT_TRUE(leaf && expired);
  const Value check = {{"cert", B64(leaf->der)}, {"context", "mine"}};

  EXPECT_EQ(Call("VerifyCert", check), R"({"ret":-1,"msg":"找不到验证环境mine"})");
  // The page's chains and default flag stay out of the manager: the context checks validity
  // only, and the default does not move.
  EXPECT_EQ(Call("SetContext", Value{{"name", "mine"},
                                     {"type", "verify"},
                                     {"provider", "local"},
                                     {"default", true},
                                     {"local", {{"chains", {{B64(other->cert.der)}}}}}}),
            R"({"ret":0})");
  EXPECT_EQ(Call("VerifyCert", check), R"({"ret":0})");
  auto r =
      Value::parse(Call("VerifyCert", Value{{"cert", B64(expired->der)}, {"context", "mine"}}));
  EXPECT_EQ(r["ret"], -1) << r.dump();
  EXPECT_EQ(Call("VerifyCert", Value{{"cert", B64(leaf->der)}}),
            R"({"ret":-1,"msg":"没有配置默认验证环境"})");
}

TEST_F(MwContexts, GetSofConfigReadsTheFileOnEveryCall) {
  const std::string beside = dir_ + "/opt/bin/sof.json";
  {
    mw::testing::support::LogCapture log;
    EXPECT_EQ(Call("GetSofConfig", ""),
              R"({"ret":-1,"msg":"open )" + beside + R"(: No such file or directory"})");
    EXPECT_TRUE(log.Contains("loadSofConfig")) << log.Text();
  }
  Write(beside, R"({"signMethod":"Sign","unknown":[1]})");
  const std::string empty =
      R"({"ret":0,"config":{"sealContext":"","signMethod":"Sign","encryptMethod":"",)"
      R"("dataFormat":"","dataCharset":"","signDataFormat":"","signDataCharset":"",)"
      R"("enableLog":false,"enableSaveSignLog":false,"timeStampHashAlg":"",)"
      R"("timeStampHasCert":false,"verifyContext":"","timeStampContext":"",)"
      R"("verifyCertWhenSign":false}})";
  EXPECT_EQ(Call("GetSofConfig", ""), empty);
  EXPECT_EQ(Call("GetSofConfig", R"({"any":"thing"})"), empty);
  EXPECT_EQ(Call("GetSofConfig", "not json"), kParamError);

  Write(beside,
        R"({"SIGNMETHOD":"SignMessage","enableLog":true,"timeStampContext":"tsa"} trailing)");
  auto r = Value::parse(Call("GetSofConfig", ""));
  EXPECT_EQ(r["config"]["signMethod"], "SignMessage");
  EXPECT_EQ(r["config"]["enableLog"], true);
  EXPECT_EQ(r["config"]["timeStampContext"], "tsa");

  // The shared config folder wins over the executable's.
  Write(dir_ + "/config/middleware/sof.json", R"({"signMethod":"FromConfig"})");
  r = Value::parse(Call("GetSofConfig", ""));
  EXPECT_EQ(r["config"]["signMethod"], "FromConfig");
  EXPECT_EQ(r["config"]["enableLog"], false);

  Write(dir_ + "/config/middleware/sof.json", R"({"enableLog":"yes"})");
  r = Value::parse(Call("GetSofConfig", ""));
  EXPECT_EQ(r["ret"], -1) << r.dump();
}

TEST_F(MwContexts, EvidenceRoundTripThroughTheChosenStore) {
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"sign","data":"证据一"})"),
            R"({"ret":0,"evidId":"1"})");
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"seal","data":"two","verify":true})"),
            R"({"ret":0,"evidId":"2"})");
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"file","data":"kept","context":"archive"})"),
            R"({"ret":0,"evidId":"1"})");
  EXPECT_EQ(ev_->Records().at("2").verify, true);
  EXPECT_EQ(archive_->Records().at("1").data, "kept");

  EXPECT_EQ(
      Call("ReadEvidence", R"({"evidId":"1"})"),
      R"({"ret":0,"data":{"verify":{"code":0,"message":""},"data":"证据一","evidId":"1","type":"sign"}})");
  EXPECT_EQ(
      Call("ReadEvidence", R"({"evidId":"1","verify":true,"context":"archive"})"),
      R"({"ret":0,"data":{"verify":{"code":0,"message":"ok"},"data":"kept","evidId":"1","type":"file"}})");

  for (const char* param : {"", "{}", R"({"type":"t"})", R"({"data":"d"})",
                            R"({"type":"","data":"d"})", R"({"type":"t","data":"d","verify":1})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("SaveEvidence", std::string(param)), kParamError);
  }
  for (const char* param : {"", "{}", R"({"evidId":""})"}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(Call("ReadEvidence", std::string(param)), kParamError);
  }
  EXPECT_EQ(ev_->Records().size(), 2u);

  ev_->SetError(Error::Program(0xE00B1030, "证据服务错误"));
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"t","data":"d"})"),
            R"({"ret":-536145872,"msg":"证据服务错误"})");
  EXPECT_EQ(Call("ReadEvidence", R"({"evidId":"1"})"),
            R"({"ret":-536145872,"msg":"证据服务错误"})");
}

TEST_F(MwContexts, ACloudStoreAddedByAPageKeepsEvidenceOnTheCloud) {
  mw::testing::cloud::FakeCloud cloud("app", "secret");
  cloud.SetAnswer("/store/api/save", mw::testing::cloud::Answer::Ok("stored", "cloud-7"));
  EXPECT_EQ(Call("SetContext",
                 Value{{"name", "remote"},
                       {"type", "store"},
                       {"provider", "cloud"},
                       {"cloud", {{"url", cloud.Url()}, {"appId", "app"}, {"appKey", "secret"}}}}),
            R"({"ret":0})");
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"sign","data":"证据 &=","context":"remote"})"),
            R"({"ret":0,"evidId":"cloud-7"})");
  ASSERT_EQ(cloud.Calls().size(), 1u);
  EXPECT_EQ(cloud.Calls()[0].form,
            (std::map<std::string, std::string>{
                {"type", "sign"}, {"data", "证据 &="}, {"verify", "false"}}));
  EXPECT_EQ(cloud.Exchanges(), 1);
  EXPECT_FALSE(cloud.BadExchange());
  // The default store stays where it was.
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"t","data":"d"})"), R"({"ret":0,"evidId":"1"})");
  EXPECT_EQ(cloud.Calls().size(), 1u);
}

TEST_F(MwContexts, EvidenceContextTexts) {
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"t","data":"d","context":"nope"})"),
            R"({"ret":-1,"msg":"找不到证据存储环境nope"})");
  EXPECT_EQ(Call("ReadEvidence", R"({"evidId":"1","context":"nope"})"),
            R"({"ret":-1,"msg":"找不到证据存储环境nope"})");
  manager_->SetDefaultStore("");
  EXPECT_EQ(Call("SaveEvidence", R"({"type":"t","data":"d"})"),
            R"({"ret":-1,"msg":"没有配置默认证据存储环境"})");
  EXPECT_EQ(Call("ReadEvidence", R"({"evidId":"1"})"),
            R"({"ret":-1,"msg":"没有配置默认证据存储环境"})");
  EXPECT_TRUE(ev_->Records().empty());
}

TEST_F(MwContexts, Pmr1EnrollAsksTheServiceClient) {
  EXPECT_EQ(Call("Pmr1Enroll", ""), kParamError);
  EXPECT_TRUE(enroll_->Requests().empty());

  const std::string image = common::Base64Encode(std::string("\x89PNG\0", 5));
  EXPECT_EQ(Call("Pmr1Enroll", "{}"),
            R"({"ret":0,"imageInfo":{"image":")" + image + R"(","width":640,"height":320}})");
  EXPECT_EQ(Call("Pmr1Enroll", R"({"handSignType":1,"zoomSize":50})").substr(0, 8), R"({"ret":0)");
  EXPECT_EQ(Call("Pmr1Enroll", R"({"handSignType":0,"zoomSize":0})").substr(0, 8), R"({"ret":0)");
  auto asked = enroll_->Requests();
  ASSERT_EQ(asked.size(), 3u);
  const std::tuple<int, int> expected[] = {{3, 100}, {1, 50}, {3, 100}};
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].clientType, "service");
    EXPECT_EQ(std::tuple(asked[i].handSignType, asked[i].zoomSize), expected[i]) << i;
  }

  FakeEnrollClient::Install(std::make_shared<FakeEnrollClient>(Fail("用户取消签名")));
  EXPECT_EQ(Call("Pmr1Enroll", "{}"), R"({"ret":-1,"msg":"用户取消签名"})");
  pmr1::SetEnrollClientFactory(nullptr);
  EXPECT_EQ(Call("Pmr1Enroll", "{}"), R"({"ret":-1,"msg":"没有安装签名采集客户端"})");
}

// Keys for the user list: "k1" with an SM2 container holding both certificates and an RSA
// container holding only a signing one.
class MwUserList : public middleware::testing::TreeTest {
 protected:
  std::string Call(MwTestService& svc) {
    auto page = svc.Connect();
    if (!page) return "";
    auto r = page->Call("SofGetUserList", "ignored");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }
  MwTestService svc_;
};

TEST_F(MwUserList, PairsEachSigningCertificateWithItsContainersEncryptionCertificate) {
  using namespace middleware;
  using namespace middleware::testing;
  EXPECT_EQ(Call(svc_), R"({"ret":0,"data":[]})");

  AddSoftDriver("ns", "KeyS", "soft-s", "libsoftskf.so", true);
  ContainerSpec rsa("R", softskf::certgen::KeyType::RSA);
  rsa.encUsage.reset();
  MakeKey("ns", "k1", {Sm2("S"), rsa});
  Load();
  std::map<std::string, CertPtr> byCn;
  for (const auto& c : GetCerts(CertKindAll)) byCn[c->GetSubjectItem(0).value_or("")] = c;
  ASSERT_EQ(byCn.size(), 3u);
  auto sn = [&](const std::string& cn) { return byCn.at(cn)->Parsed().serialDecimal; };

  // No certificate-id policy: the rows are there with an empty id.
  auto r = Value::parse(Call(svc_));
  ASSERT_EQ(r["ret"], 0) << r.dump();
  ASSERT_EQ(r["data"].size(), 2u) << r.dump();
  std::map<std::string, Value> rows;
  for (const auto& row : r["data"]) rows[row["cn"]] = row;
  const std::string s = CnOf("k1", "S", true), rs = CnOf("k1", "R", true);
  ASSERT_TRUE(rows.count(s) && rows.count(rs)) << r.dump();
  EXPECT_EQ(rows[s], (Value{{"cn", s},
                            {"certId", ""},
                            {"signCertSn", sn(s)},
                            {"cryptCertSn", sn(CnOf("k1", "S", false))}}));
  EXPECT_EQ(rows[rs],
            (Value{{"cn", rs}, {"certId", ""}, {"signCertSn", sn(rs)}, {"cryptCertSn", ""}}));
  EXPECT_EQ(Call(svc_).rfind(R"({"ret":0,"data":[{"cn":")", 0), 0u);

  MwTestService withPolicies;
  withPolicies.Mw().certIdPolicies = {{"*", "sn16"}};
  r = Value::parse(Call(withPolicies));
  for (const auto& row : r["data"]) {
    EXPECT_EQ(row["certId"], byCn.at(row["cn"])->Parsed().serialHex) << row.dump();
  }
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
