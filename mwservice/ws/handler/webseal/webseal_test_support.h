#pragma once
// What the web-seal tests share: the real web-seal service loop on an ephemeral loopback
// port over the process's web-seal table, and a fixture over the seal tests' two soft keys
// and their seals under a stand-alone context "sa", whose service runs on an environment
// with a web-seal part of the case's settings. A key signature without the application's
// login in the service asks the login hook, which logs in with the right PIN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/middleware/env.h"
#include "mwservice/middleware/login_test_support.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/sealapi/seal_api_test_support.h"
#include "mwservice/ws/handler/sealapi/seal_service_test_support.h"
#include "mwservice/ws/handler/webseal/methods.h"
#include "mwservice/ws/handler/webseal/webseal_env.h"

namespace mw::ws::handler::webseal::testing {

using WebSealTestService =
    mw::ws::handler::sealapi::testing::SetTestService<service::ServiceId::WebSeal,
                                                      webseal::RegisterMethods>;

class WebSealTest : public sealapi::testing::SealApiTest {
 protected:
  void SetUp() override {
    SealApiTest::SetUp();
    middleware::SetLoginer(loginer_);
    UseConfig(R"({"stand-alone": [{"name": "sa"}]})");
  }
  void TearDown() override {
    page_.reset();
    websealService_.reset();
    middleware::SetLoginer(nullptr);
    SealApiTest::TearDown();
  }

  // The service, started on the first call with these settings.
  WebSealTestService& Service(WebSealSettings settings = {"sa"}) {
    if (!websealService_) {
      auto env = CaseEnvironment();
      env->webseal = WebSealEnv::New(std::move(settings));
      websealService_ = std::make_unique<WebSealTestService>(std::move(env));
    }
    return *websealService_;
  }

  // A new page of the service; Call uses the case's own.
  std::unique_ptr<mw::testing::wsclient::MwPage> Page() override { return Service().Connect(); }

  // The reply of a call that must succeed, as a value.
  json::Value Ok(std::string_view method, std::string_view param) {
    const std::string text = Call(method, param);
    json::Value v = json::Value::parse(text, nullptr, false);
    EXPECT_EQ(v.value("ret", -2), 0) << method << " " << param << ": " << text;
    return v;
  }

  // The names of the user events (logins, logouts, wrong PINs) since the last call.
  std::vector<std::string> UserEvents() {
    std::vector<std::string> names;
    for (const auto& e : Events()) {
      if (e.type == middleware::EventUser) names.push_back(e.name);
    }
    return names;
  }

  std::shared_ptr<middleware::testing::PinLoginer> loginer_ =
      std::make_shared<middleware::testing::PinLoginer>(middleware::testing::kUserPin);
  std::unique_ptr<WebSealTestService> websealService_;
};

}  // namespace mw::ws::handler::webseal::testing
