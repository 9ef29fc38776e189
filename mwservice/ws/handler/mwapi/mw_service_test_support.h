#pragma once
// For tests of the mw methods: the real mw service loop on an ephemeral loopback port, over
// the process's mw table with its methods entered, on an environment of its own, and pages
// that connect to it. Another service's loop may be started beside it, to show what does
// not reach it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "mwservice/middleware/event.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/methods.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/service/service.h"
#include "testing/wsclient/mw_page.h"

namespace mw::ws::handler::mwapi::testing {

// A fresh environment whose contexts are the manager's.
inline std::shared_ptr<handler::Environment> EnvWithContexts(
    std::shared_ptr<context::manager::ContextManager> contexts) {
  auto env = handler::mwapi::NewEnvironment();
  env->mw->contexts = std::move(contexts);
  return env;
}

class MwTestService {
 public:
  explicit MwTestService(
      service::ServiceId id = service::ServiceId::Mw,
      std::shared_ptr<handler::Environment> env = handler::mwapi::NewEnvironment(),
      service::ServiceSettings settings = {})
      : env_(std::move(env)), threads_(env_, std::move(settings)) {
    static const bool registered = [] {
      auto st = handler::mwapi::RegisterMethods(handler::Tables().mw);
      EXPECT_TRUE(st) << st.error().message;
      return true;
    }();
    (void)registered;
    spec_ = service::Service(id);
    spec_.checkDevice = false;
    auto s = ws::WsServer::Listen(pool_, {}, {service::MakeRoute(spec_, threads_)});
    EXPECT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    serve_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~MwTestService() {
    server_->Stop();
    serve_.join();
    threads_.CloseAll();
    // An event the calls fired may still be broadcast, holding its pages: they go before
    // the pool that their streams run on.
    middleware::WaitEventTasks();
    pool_.Stop();
  }
  MwTestService(const MwTestService&) = delete;
  MwTestService& operator=(const MwTestService&) = delete;

  uint16_t Port() const { return server_->Port(); }
  // The environment of its calls, for a test to set up before its pages call.
  handler::Environment& Env() { return *env_; }
  handler::mwapi::MwEnv& Mw() { return *env_->mw; }
  // A page on the service's path; null (and a failed expectation) when it cannot connect.
  std::unique_ptr<mw::testing::wsclient::MwPage> Connect() {
    mw::testing::wsclient::ClientOptions o;
    o.path = spec_.path;
    auto c = mw::testing::wsclient::WsClient::Connect(server_->Port(), o);
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::make_unique<mw::testing::wsclient::MwPage>(std::move(*c)) : nullptr;
  }

  // The service loops that run: a page's loop ends after its last call has returned.
  size_t Loops() { return threads_.Running(); }

 private:
  service::ServiceSpec spec_;
  std::shared_ptr<handler::Environment> env_;
  ws::IoPool pool_{2};
  service::ConnectionThreads threads_;
  std::unique_ptr<ws::WsServer> server_;
  std::thread serve_;
};

}  // namespace mw::ws::handler::mwapi::testing
