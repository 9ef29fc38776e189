#pragma once
// The default user-interaction hooks: they ask through the common dialog. Stateless;
// InstallUi puts one of each into an environment's slots.

#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/selector.h"

namespace mw::middleware::ui {

// Fills the five hook slots with the defaults below: env's, or the installed environment's.
void InstallUi(Env& env);
void InstallUi();

// What a PIN dialog for the application is told: its counters and the length limits.
Result<common::ui::PasswordParam> GetPasswordParam(App& app);

struct DefaultLogin : Loginer {
  Status Login(const CertPtr& cert) override;
};

struct DefaultDeviceLogin : DeviceAppLoginer {
  Status Login(const AppPtr& app) override;
};

struct DefaultCertSelect : CertSelector {
  Result<CertPtr> Select(const std::vector<CertPtr>& certs) override;
};

struct DefaultDeviceSelect : DeviceSelector {
  Result<DevicePtr> Select(const std::vector<DevicePtr>& devices) override;
};

struct DefaultPasswordChange : PasswordChanger {
  Status ChangePassword(const AppPtr& app, const ChangePasswordAttr& attr) override;
};

}  // namespace mw::middleware::ui
