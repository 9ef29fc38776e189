#pragma once
// KLWSGuardian: keeps the older web service "ZavroP11Service" of its own folder running. It
// starts the service, waits for its end and starts it again, and gives up when the service
// keeps dying at once, cannot be started or is gone. The guardian and the service know of
// each other only through two named mutexes.

#include "guardian/limits.h"

namespace klws {

// One guardian at a time holds this one.
inline constexpr char kGuardianMutex[] = "ZAVRO_WEBSOCKET_GUARDIAN_SERVICE";
// The service holds this one while it runs.
inline constexpr char kServiceMutex[] = "ZAVRO_P11_WEBSOCKET_SERVER";
inline constexpr char kServiceFile[] = "ZavroP11Service";

// The whole program; its exit code: 0 when another guardian runs or watching has ended, -1
// when the service is not beside the guardian.
int RunGuardian(const GuardianLimits& limits);

}  // namespace klws
