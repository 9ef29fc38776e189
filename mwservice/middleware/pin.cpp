#include "mwservice/middleware/pin.h"

#include "mwservice/middleware/device_admin.h"

#include <string>

#include "mwservice/common/json.h"
#include "mwservice/common/ui/secret.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/event.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::middleware {
namespace {

using common::ui::Secret;

constexpr uint32_t kUserPin = 1;

struct WrongPasswordObjectData {
  int64_t RetryTimes = 0;
  MW_JSON(WrongPasswordObjectData, MW_FK("retryTimes", RetryTimes))
};

void FireUser(const DevicePtr& device, std::string name, std::string object) {
  FireEvent(EventUser, EventDataUser{device, std::move(name), std::move(object)});
}

void FireDataChange(const DevicePtr& device, DeviceChangeType type, const std::string& object) {
  FireEvent(EventDataChange,
            EventDataDataChange{device->Driver()->DeviceName, device, type, object});
}

// The key's answer to a wrong PIN: "lock" at no tries left, else "wrong-password" with the
// count when it is a plausible one.
void FireWrongPin(const DevicePtr& device, const App& app, uint32_t remaining) {
  if (remaining == 0) {
    FireUser(device, "lock", app.AppName());
  } else if (remaining <= 99) {
    FireUser(device, "wrong-password",
             json::ToJson(WrongPasswordObjectData{static_cast<int64_t>(remaining)}));
  } else {
    FireUser(device, "wrong-password", "");
  }
}

}  // namespace

Result<skf::PinInfo> GetPinInfo(App& app) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  return device->Driver()->GetPINInfo(app.HApp(), kUserPin);
}

Status Login(App& app, std::string_view pin, uint32_t* retryCount) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  const Secret copy(pin);
  auto r = device->Driver()->VerifyPIN(app.HApp(), kUserPin, copy.str());
  uint32_t count = r.RetryCount;
  if (!r.Err) {
    const Error err = r.Err.error();
    if (!skf::IsSkfError(err, SAR_PIN_LEN_RANGE)) {
      auto info = GetPinInfo(app);
      if (info) count = info->RemainRetryCount;
      FireWrongPin(device, app, count);
    }
    if (retryCount) *retryCount = count;
    if (skf::IsSkfError(err, SAR_FAIL) || skf::IsSkfError(err, SAR_UNKNOWNERR)) {
      return Fail(skf::SkfError(SAR_PIN_INCORRECT).ToError());
    }
    return Fail(err);
  }

  app.SetLogined(true);
  if (auto policy = EnvOf(device.get())->policies.Get()) {
    auto isDefault = [&]() -> Result<bool> {
      MW_TRY_ASSIGN(auto&& info, GetPinInfo(app));
      return info.DefaultPin;
    };
    if (auto ok = policy->CheckCurrentPassword(isDefault, pin); !ok) {
      (void)device->Driver()->ClearSecureState(app.HApp());
      app.SetLogined(false);
      if (retryCount) *retryCount = 0;
      return ok;
    }
  }
  FireUser(device, "login", app.AppName());
  if (retryCount) *retryCount = count;
  return {};
}

Status Logout(App& app) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  MW_TRY(device->Driver()->ClearSecureState(app.HApp()));
  app.SetLogined(false);
  FireUser(device, "logout", app.AppName());
  return {};
}

Status ChangePin(App& app, std::string_view oldPin, std::string_view newPin) {
  auto device = app.GetDevice();
  if (auto policy = EnvOf(device.get())->policies.Get()) {
    MW_TRY(policy->CheckNewPassword(oldPin, newPin));
  }
  if (!device) return Fail(RemovedError());
  const Secret oldCopy(oldPin), newCopy(newPin);
  MW_TRY(device->Driver()->ChangePIN(app.HApp(), kUserPin, oldCopy.str(), newCopy.str()));
  FireDataChange(device, ChangeChangePin, app.AppName());
  return {};
}

Status UnlockPin(App& app, std::string_view adminPin, std::string_view newPin) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  const Secret adminCopy(adminPin), newCopy(newPin);
  MW_TRY(device->Driver()->UnblockPIN(app.HApp(), adminCopy.str(), newCopy.str()));
  FireDataChange(device, ChangeUnlockPin, app.AppName());
  FireUser(device, "unlock", app.AppName());
  return {};
}

Status UnlockPinDefaultAdmin(App& app, std::string_view newPin) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  MW_TRY_ASSIGN(auto&& info, device->GetInfo());
  const Secret adminPin(DeriveDefaultAdminPin(info.SerialNumber));
  return UnlockPin(app, adminPin.str(), newPin);
}

Status callSkfRetryLogin(const AppPtr& app, const KeyCall& call) {
  auto first = call();
  if (first || !skf::IsSkfError(first.error(), SAR_USER_NOT_LOGGED_IN)) return first;
  MW_TRY(RunDeviceAppLogin(app));
  return call();
}

Status callSkfRetryLogin(const Container& container, const KeyCall& call) {
  auto app = container.GetApp();
  if (!app) return Fail(RemovedError());
  return callSkfRetryLogin(app, call);
}

Status MustLogin(const Container& container) {
  auto app = container.GetApp();
  if (!app) return Fail(RemovedError());
  if (app->IsLogined()) return {};
  return RunDeviceAppLogin(app);
}

Status checkReLogin(const Container& container, const Error& first, const KeyCall& retry) {
  if (!skf::IsSkfError(first, SAR_USER_NOT_LOGGED_IN)) return Fail(first);
  auto app = container.GetApp();
  if (!app) return Fail(RemovedError());
  app->SetLogined(false);
  MW_TRY(RunDeviceAppLogin(app));
  return retry();
}

}  // namespace mw::middleware
