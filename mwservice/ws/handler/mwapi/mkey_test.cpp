// The mobile-key methods over a real websocket connection, on fake mobile-key contexts: what
// reaches the context, the context texts, and a confirmation that holds only its own page.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/ws/context/fake/fake_store_mkey_test_support.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/mwapi/param_error_test_support.h"

namespace mw::ws::handler::mwapi {
namespace {

using context::fake::FakeMKeyContext;
using context::manager::ContextManager;
using mw::json::Value;
using mw::ws::handler::mwapi::testing::MwTestService;

const char* const kMethods[] = {"MKeyLogin", "MKeySign", "CommonLogin"};

std::string Text(const context::Bytes& b) { return {b.begin(), b.end()}; }

// "phone" is the default mobile key, "tablet" another one.
class MwMKey : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_->SetLogin(context::LoginResult{"C1", "S1", "U1"});
    phone_->SetSign(context::SignResult{"C2", "S2"});
    phone_->SetCommonLogin(context::CommonLoginResult{"C3", "S3", "mkey", "U3", "T3"});
    tablet_->SetLogin(context::LoginResult{"TC", "TS", "TU"});
    manager_->SetMKey("phone", phone_);
    manager_->SetMKey("tablet", tablet_);
    manager_->SetDefaultMKey("phone");
    page_ = svc_.Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    phone_->Release();
    page_.reset();
  }
  std::string Call(std::string_view method, const std::string& param) {
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : "";
  }

  std::shared_ptr<ContextManager> manager_ = ContextManager::NewEmptyContextManager();
  std::shared_ptr<FakeMKeyContext> phone_ = std::make_shared<FakeMKeyContext>();
  std::shared_ptr<FakeMKeyContext> tablet_ = std::make_shared<FakeMKeyContext>();
  MwTestService svc_{service::ServiceId::Mw,
                     mw::ws::handler::mwapi::testing::EnvWithContexts(manager_)};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

TEST_F(MwMKey, ResultsOfTheChosenContextGoOutUnchanged) {
  EXPECT_EQ(Call("MKeyLogin", R"({"data":"挑战"})"),
            R"({"ret":0,"result":{"cert":"C1","signature":"S1","userId":"U1"}})");
  EXPECT_EQ(Call("MKeySign", R"({"DATA":"AAEC","dataFormat":"base64","userId":"U1"})"),
            R"({"ret":0,"result":{"cert":"C2","signature":"S2"}})");
  EXPECT_EQ(
      Call("CommonLogin", R"({"data":"r","app":"portal","defaultType":"ukey"})"),
      R"({"ret":0,"result":{"cert":"C3","signature":"S3","type":"mkey","userId":"U3","token":"T3"}})");
  EXPECT_EQ(Call("MKeyLogin", R"({"data":"x","context":"tablet"})"),
            R"({"ret":0,"result":{"cert":"TC","signature":"TS","userId":"TU"}})");

  auto calls = phone_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, "Login");
  EXPECT_EQ(Text(calls[0].data), "挑战");
  EXPECT_EQ(calls[1].op, "Sign");
  EXPECT_EQ(Text(calls[1].data), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(calls[1].userId, "U1");
  EXPECT_EQ(calls[2].op, "CommonLogin");
  EXPECT_EQ(calls[2].app, "portal");
  EXPECT_EQ(calls[2].loginType, "ukey");
  ASSERT_EQ(tablet_->Calls().size(), 1u);

  // An empty user id is the context's to judge.
  EXPECT_EQ(Call("MKeySign", R"({"data":"d"})"),
            R"({"ret":0,"result":{"cert":"C2","signature":"S2"}})");
  EXPECT_EQ(phone_->Calls().back().userId, "");

  // The context's failures: a program error keeps its code, any other is -1.
  phone_->SetSign(Fail(Error::Program(0xE00B1028, "用户拒绝")));
  phone_->SetLogin(Fail("二维码已过期"));
  EXPECT_EQ(Call("MKeySign", R"({"data":"d"})"), R"({"ret":-536145880,"msg":"用户拒绝"})");
  EXPECT_EQ(Call("MKeyLogin", R"({"data":"d"})"), R"({"ret":-1,"msg":"二维码已过期"})");
}

TEST_F(MwMKey, DataIsCheckedAndDecodedBeforeAnyContext) {
  // With no context at all, a missing data still answers the parameter error.
  MwTestService bare;
  auto plain = bare.Connect();
  ASSERT_TRUE(plain);
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    for (const char* param : {"", "{}", R"({"data":""})", R"({"data":"x")", R"({"data":1})"}) {
      SCOPED_TRACE(param);
      EXPECT_EQ(plain->Call(method, param).value_or(""), kParamError);
    }
  }
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    auto r = Value::parse(Call(method, R"({"data":"!!!","dataFormat":"base64"})"));
    EXPECT_EQ(r["ret"], -1);
    EXPECT_NE(r["msg"], "") << r.dump();
  }
  EXPECT_TRUE(phone_->Calls().empty());
}

TEST_F(MwMKey, ContextTexts) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method, R"({"data":"x","context":"x"})"),
              R"({"ret":-1,"msg":"找不到移动证书环境x"})");
  }
  manager_->SetDefaultMKey("");
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method, R"({"data":"x"})"), R"({"ret":-1,"msg":"没有配置默认移动证书环境"})");
  }
  EXPECT_TRUE(phone_->Calls().empty());
}

TEST_F(MwMKey, AWaitingConfirmationHoldsOnlyItsOwnPage) {
  phone_->Hold();
  auto waiting =
      std::async(std::launch::async, [&] { return Call("MKeySign", R"({"data":"d"})"); });
  ASSERT_TRUE(phone_->WaitForWaiting(1));

  auto other = svc_.Connect();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other->Call("MKeyLogin", R"({"data":"x","context":"tablet"})"),
            R"({"ret":0,"result":{"cert":"TC","signature":"TS","userId":"TU"}})");
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  phone_->Release();
  EXPECT_EQ(waiting.get(), R"({"ret":0,"result":{"cert":"C2","signature":"S2"}})");
}

}  // namespace
}  // namespace mw::ws::handler::mwapi
