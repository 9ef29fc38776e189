#pragma once
// Test support: a seal environment of the case's own, installed while it lives, so that
// hooks, policies and batch widths a case sets end with it.

#include <memory>

#include "mwservice/seal/context/seal_env.h"

namespace mw::seal::context {

struct ScopedSealEnv {
  std::shared_ptr<Env> env = std::make_shared<Env>();
  std::shared_ptr<Env> replaced = InstallEnv(env);
  ScopedSealEnv() = default;
  ScopedSealEnv(const ScopedSealEnv&) = delete;
  ScopedSealEnv& operator=(const ScopedSealEnv&) = delete;
  ~ScopedSealEnv() { InstallEnv(replaced); }
  Env* operator->() const { return env.get(); }
};

}  // namespace mw::seal::context
