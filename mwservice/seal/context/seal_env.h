#pragma once
// What the seal sources take from the process instead of from globals: the hooks through
// which they ask the user, the batch width, the certificate-id policies of wsConfig.json and
// the seal manager. Start-up builds one in a step of its own, installs it and hands it to the
// methods' environment, whose seal methods take the manager from it; each test builds its own.
// The free functions that keep the system's names (SetSealLoginer, GetSelector,
// SetBatchParallel, ...) reach the installed one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mwservice/common/error.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/env.h"

namespace mw::seal::manager {
class SealManager;
}  // namespace mw::seal::manager

namespace mw::seal::context {

class SealLoginer;
class SealSelector;

// How many items of a threaded batch run at once.
inline constexpr int kDefaultBatchParallel = 16;

struct Env {
  // Empty until the seal dialogs install theirs (seal/ui); a login without one fails with
  // 0xE00C1001, a choice without one takes no dialog.
  middleware::Guarded<std::shared_ptr<SealLoginer>> loginer;
  middleware::Guarded<std::shared_ptr<SealSelector>> selector;
  std::atomic<int> batchParallel{kDefaultBatchParallel};
  // How a seal's certificate becomes its id: empty until start-up reads wsConfig.json.
  middleware::Guarded<std::shared_ptr<const middleware::CertIdPolicies>> certIdPolicies{
      std::make_shared<const middleware::CertIdPolicies>()};
  // The seal manager, made by SealManagerOf (seal/manager) from sealConfig.json, or
  // given to UseSealManager before that. A build that failed leaves none, and the next call
  // builds again; callers that come while a build runs take its result.
  std::mutex managerMu;
  std::condition_variable managerBuilt;
  bool managerBuilding = false;
  uint64_t managerBuilds = 0;  // builds finished
  std::shared_ptr<::mw::seal::manager::SealManager> manager;
  std::optional<Error> managerError;  // of the last build, when it failed
};

// The installed environment; a default one until start-up or a test installs its own.
std::shared_ptr<Env> CurrentEnv();
// Installs env (none: a new default one) and answers the one it replaces.
std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env);

}  // namespace mw::seal::context
