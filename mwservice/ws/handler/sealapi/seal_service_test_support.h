#pragma once
// For tests of the seal methods: the real seal service loop on an ephemeral loopback port,
// over the process's seal table with the set entered, on an environment of its own. The
// older seal sets' services are its twins over their own tables.
#include <gtest/gtest.h>

#include <memory>

#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/sealapi/methods.h"

namespace mw::ws::handler::sealapi::testing {

// The real loop of the service Id over its table, which Register fills once in the program.
template <service::ServiceId Id, Status (*Register)(handler::HandlerMap&)>
class SetTestService {
 public:
  explicit SetTestService(
      std::shared_ptr<handler::Environment> env = handler::mwapi::NewEnvironment())
      : service_((Enter(), Id), std::move(env)) {}

  uint16_t Port() const { return service_.Port(); }
  handler::Environment& Env() { return service_.Env(); }
  std::unique_ptr<mw::testing::wsclient::MwPage> Connect() { return service_.Connect(); }

 private:
  static void Enter() {
    static const bool entered = [] {
      auto st = Register(*service::Service(Id).table);
      EXPECT_TRUE(st) << st.error().message;
      return true;
    }();
    (void)entered;
  }

  mwapi::testing::MwTestService service_;
};

using SealTestService = SetTestService<service::ServiceId::Seal, handler::sealapi::RegisterMethods>;

}  // namespace mw::ws::handler::sealapi::testing
