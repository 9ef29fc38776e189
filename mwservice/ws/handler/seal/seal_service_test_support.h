#pragma once
// For tests of the seal methods: the real seal service loop on an ephemeral loopback port,
// over the process's seal table with the set entered, on an environment of its own.
#include <gtest/gtest.h>

#include <memory>

#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mw/mw_service_test_support.h"
#include "mwservice/ws/handler/seal/methods.h"

namespace mw::testing {

inline void EnterSealMethods() {
  static const bool entered = [] {
    auto st = handler::sealapi::RegisterMethods(handler::Tables().seal);
    EXPECT_TRUE(st) << st.error().message;
    return true;
  }();
  (void)entered;
}

class SealTestService {
 public:
  explicit SealTestService(
      std::shared_ptr<handler::Environment> env = handler::mwapi::NewEnvironment())
      : service_((EnterSealMethods(), service::ServiceId::Seal), std::move(env)) {}

  uint16_t Port() const { return service_.Port(); }
  handler::Environment& Env() { return service_.Env(); }
  std::unique_ptr<MwPage> Connect() { return service_.Connect(); }

 private:
  MwTestService service_;
};

}  // namespace mw::testing
