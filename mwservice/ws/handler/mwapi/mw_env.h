#pragma once
// The mw methods' part of the environment: the id caches that outlive a call, the pending
// administration request and the settings start-up reads from wsConfig.json.
#include <memory>
#include <string>

#include "mwservice/middleware/certificate.h"
#include "mwservice/ws/context/manager/context_manager.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/mwapi/admin.h"
#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

struct MwEnv {
  HandleCache handles;
  KeyCache keys;
  ObjectCache objects;
  AdminSettings admin;
  PendingAuthRequest pendingAuth;
  // The challenge password of "cfca.rsa" certificate requests.
  std::string cfcaChallengePassword = "736251";
  // Issuer common name to certificate-id policy: how certId is made.
  middleware::CertIdPolicies certIdPolicies;
  // The verification, time-stamp, evidence-store and mobile-key contexts by name: empty
  // until start-up puts the configured ones here; a page may add more.
  std::shared_ptr<context::manager::ContextManager> contexts =
      context::manager::ContextManager::NewEmptyContextManager();
};

// An environment with the defaults, fresh mw and p11 parts and the installed key middleware's
// environment, for start-up to fill in and for tests.
std::shared_ptr<Environment> NewEnvironment();

// The mw part of the call's environment.
inline MwEnv& Mw(const RequestContext& ctx) { return *ctx.env->mw; }

}  // namespace mw::ws::handler::mwapi
