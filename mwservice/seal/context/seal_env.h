#pragma once
// What the seal sources take from the process instead of from globals: the hooks through
// which they ask the user, the batch width, the certificate-id policies of wsConfig.json and
// the end a failed build of the seal manager calls. Start-up builds one in a step of its own
// and installs it; each test builds its own. The free functions that keep the system's names
// (SetSealLoginer, GetSelector, SetBatchParallel, ...) reach the installed one.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mwservice/common/error.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/env.h"

namespace mw::seal {

class SealLoginer;
class SealSelector;
class SealManager;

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
  // What ends the process when the seal manager's first build fails (the service's orderly
  // stop); without one the process leaves with std::exit.
  middleware::Guarded<std::function<void(int code)>> fatal;
  // The seal manager, made once by the first caller of GetDefaultSealManager
  // (seal/manager) from sealConfig.json, or given to UseSealManager before that; the error
  // of a build that failed.
  std::once_flag managerOnce;
  std::shared_ptr<SealManager> manager;
  std::optional<Error> managerError;
};

// The installed environment; a default one until start-up or a test installs its own.
std::shared_ptr<Env> CurrentEnv();
// Installs env (none: a new default one) and answers the one it replaces.
std::shared_ptr<Env> InstallEnv(std::shared_ptr<Env> env);

}  // namespace mw::seal
