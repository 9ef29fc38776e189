#include "mwservice/seal/context/seal_env.h"

#include "mwservice/common/installed.h"

namespace mw::seal::context {

std::shared_ptr<Env> CurrentEnv() { return common::Installed<Env>::Current(); }

std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env) {
  return common::Installed<Env>::Install(std::move(env));
}

}  // namespace mw::seal::context
