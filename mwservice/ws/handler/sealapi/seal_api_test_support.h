#pragma once
// What the seal method tests share: the stand-alone fixture's two logged-in soft keys with
// seals written into them ("GM1" 合同章 for S1, S2 and R and "GB1" GB章 for S1 and R in k1;
// "K2" K2章 in k2), a seal manager made from the case's own sealConfig.json, and the real seal
// service over it, on an environment whose key and seal parts are the case's.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "mwservice/common/json.h"
#include "mwservice/middleware/env.h"
#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/stand_alone/seal_store.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/ws/handler/sealapi/seal_service_test_support.h"

namespace mw::ws::handler::sealapi::testing {

// Replies the tests compare with.
inline constexpr char kParamError[] = R"({"ret":-535822334,"msg":"参数格式错误"})";
inline constexpr char kInitFailure[] = R"({"ret":-535756799,"msg":"签章环境初始化失败"})";
inline constexpr char kNoContext[] = R"({"ret":-1,"msg":"印章环境不存在"})";
// The reply of a failure that carries no code: -1 with its text.
inline std::string Refusal(const std::string& text) {
  return R"({"ret":-1,"msg":)" + json::Value(text).dump() + "}";
}

class SealApiTest : public seal::context::stand_alone::testing::StandAloneTest {
 protected:
  void SetUp() override {
    StandAloneTest::SetUp();
    seal::context::SetSealCertIdPolicies({{"*", "sn"}});
    gm_ = Seal({s1_, s2_, r_}, "GM1", "合同章");
    gb_ = Seal({s1_, r_}, "GB1", "GB章", true);
    k2seal_ = Seal({k2s_}, "K2", "K2章");
    ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app1_, {gm_, gb_}));
    ASSERT_TRUE(seal::context::stand_alone::InstallSeals(*app2_, {k2seal_}));
  }
  void TearDown() override {
    page_.reset();
    service_.reset();
    StandAloneTest::TearDown();
  }

  // The case's sealConfig.json: the manager is made from it at once and given to the case's
  // seal environment.
  void UseConfig(const std::string& text) {
    std::ofstream(middleware::testing::Root() + "/bin/sealConfig.json",
                  std::ios::binary | std::ios::trunc)
        << text;
    auto m = seal::manager::NewSealManager();
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(seal::manager::UseSealManager(*sealEnv_.env, std::move(*m)));
  }

  // A methods' environment of the case: the installed key middleware's part and the case's
  // seal part.
  std::shared_ptr<Environment> CaseEnvironment() {
    auto env = mwapi::NewEnvironment();
    env->middleware = middleware::CurrentEnv();
    env->seal = sealEnv_.env;
    return env;
  }
  // A call on it, for the lookups a case makes beside the service.
  RequestContext CaseCall() {
    RequestContext ctx;
    ctx.env = CaseEnvironment();
    return ctx;
  }
  // The case's seal manager, made by UseConfig.
  seal::manager::SealManager& CaseManager() {
    return *seal::manager::SealManagerOf(*sealEnv_.env).value();
  }

  // A page of the seal service, which is started by the first one; a fixture of another
  // set's service gives pages of its own.
  virtual std::unique_ptr<mw::testing::wsclient::MwPage> Page() {
    if (!service_)
      service_ =
          std::make_unique<mw::ws::handler::sealapi::testing::SealTestService>(CaseEnvironment());
    return service_->Connect();
  }

  // The reply text of a call on the case's own page, opened by the first call.
  std::string Call(std::string_view method, std::string_view param) {
    if (!page_) page_ = Page();
    if (!page_) {
      ADD_FAILURE() << "no page";
      return "";
    }
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << method << ": " << r.error();
    return r ? *r : "";
  }

  std::string gm_, gb_, k2seal_;
  std::unique_ptr<mw::ws::handler::sealapi::testing::SealTestService> service_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

}  // namespace mw::ws::handler::sealapi::testing
