#pragma once
// The default user-interaction hooks: they ask through the common dialog. Stateless;
// InstallUi puts one of each into an environment's slots.

#include <functional>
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

// Asks for the application's PIN through ask (the dialog, what it tells the person) and logs
// the application in with it. A key with no tries left is locked: it is answered so
// (SAR_PIN_LOCKED) at once, without a dialog that no PIN could pass.
using AskPin = std::function<Result<common::ui::Secret>(common::ui::CommonDialog&,
                                                        const common::ui::PasswordParam&)>;
Status LoginWith(App& app, const AskPin& ask);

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
