#pragma once
// A key middleware environment of a test case's own: installed when the case starts, the
// one before put back when it ends, so that no hook, policy or switch of one case reaches
// the next.
#include <memory>

#include "mwservice/middleware/env.h"

namespace mw::middleware::testing {

class FreshEnv {
 public:
  FreshEnv() : env_(std::make_shared<Env>()), previous_(InstallEnv(env_)) {}
  ~FreshEnv() { InstallEnv(previous_); }
  FreshEnv(const FreshEnv&) = delete;
  FreshEnv& operator=(const FreshEnv&) = delete;

  Env& operator*() const { return *env_; }
  Env* operator->() const { return env_.get(); }
  const std::shared_ptr<Env>& Ptr() const { return env_; }

 private:
  std::shared_ptr<Env> env_;
  std::shared_ptr<Env> previous_;
};

}  // namespace mw::middleware::testing
