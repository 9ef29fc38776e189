#pragma once
// The user PIN of an application: login and logout with their events, the PIN counters,
// change under the password policy, unlock with the administrator PIN, and the rule that
// retries a key call once after an interactive login when the key answers that the user is
// not logged in. The interactive part is reached only through the login hook.
//
// No PIN reaches a log line or an event. The copy handed to the key library is wiped after
// its call; so are, when a web call that carries a PIN ends, the bytes read from the socket,
// the call's parameter text and its request record (Secret members).

#include <cstdint>
#include <functional>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/skf/skf_driver.h"

namespace mw::middleware {

// VerifyPIN with the user PIN. retryCount receives the remaining tries the failure reported
// (the key's own word when no event was fired), 0 after a policy refusal.
Status Login(App& app, std::string_view pin, uint32_t* retryCount = nullptr);
Status Logout(App& app);
Result<skf::PinInfo> GetPinInfo(App& app);
Status ChangePin(App& app, std::string_view oldPin, std::string_view newPin);
Status UnlockPin(App& app, std::string_view adminPin, std::string_view newPin);
// The unlock with the key's default administrator PIN, derived from its serial number.
Status UnlockPinDefaultAdmin(App& app, std::string_view newPin);

using KeyCall = std::function<Status()>;

// Runs the call; when the key answers that the user is not logged in, runs the login hook
// and the call once more. At most two key calls.
Status callSkfRetryLogin(const AppPtr& app, const KeyCall& call);
Status callSkfRetryLogin(const Container& container, const KeyCall& call);
// Logs the container's application in through the hook unless it is logged in.
Status MustLogin(const Container& container);
// After a first attempt failed with first: when the key has forgotten the login, clears
// the flag, logs in through the hook and returns the retry's result.
Status checkReLogin(const Container& container, const Error& first, const KeyCall& retry);

}  // namespace mw::middleware
