#pragma once
// For tests of the mw methods: a certificate login hook that types the right PIN and counts how
// often it was asked.
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/tree_test_support.h"

namespace mw::handler::mwapi::testing {

class PinLoginer : public middleware::Loginer {
 public:
  Status Login(const middleware::CertPtr& cert) override {
    ++asked;
    return middleware::Login(*cert->GetApp(), middleware::testing::kUserPin);
  }
  int asked = 0;
};

}  // namespace mw::handler::mwapi::testing
