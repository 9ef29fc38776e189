#pragma once
// Test support: a certificate-login hook that logs in with a given PIN and counts its calls.

#include <atomic>
#include <string>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"

namespace mw::middleware::testing {

class PinLoginer : public Loginer {
 public:
  explicit PinLoginer(std::string pin) : pin_(std::move(pin)) {}
  Status Login(const CertPtr& cert) override {
    ++calls;
    return middleware::Login(*cert->GetApp(), pin_);
  }
  std::atomic<int> calls{0};

 private:
  std::string pin_;
};

}  // namespace mw::middleware::testing
