#pragma once
// The dialogs the host shows, one host run each: what the common dialog's operations write
// as the request and how they read the answer. The confirm dialogs of mobile signing,
// which also talk over the callback link, are not here.

#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/ui/common_dialog.h"

namespace mw::common::ui::qt {

// PIN entry ("VerifyPin", "VerifyDevicePin", "VerifySealPin"): the PIN as typed.
Result<Secret> LoginCert(const std::string& certName, const PasswordParam& param);
Result<Secret> LoginDevice(const std::string& deviceName, const PasswordParam& param);
Result<Secret> LoginSeal(const std::string& sealName, const PasswordParam& param);
// "ChangePin": the old and the new PIN.
Result<ChangedPin> ChangePasswordDevice(const std::string& deviceName,
                                        const ChangePasswordParam& param);
// "SelectCert", "SelectDevice", "SelectSeal": the chosen position in names (the list goes
// out through JoinNameList).
Result<int32_t> SelectCert(const std::vector<std::string>& names);
Result<int32_t> SelectDevice(const std::vector<std::string>& names);
Result<int32_t> SelectSeal(const std::vector<std::string>& names);
Result<std::string> GetOpenFileName(const std::string& title, const std::string& dir,
                                    const std::string& filter);
Result<std::vector<std::string>> GetOpenFileNames(const std::string& title, const std::string& dir,
                                                  const std::string& filter);
Result<std::string> GetSaveFileName(const std::string& title, const std::string& dir,
                                    const std::string& filter, const std::string& selectName);
Status MessageBox(const std::string& title, const std::string& message);

// Long-lived notifications by id: a new one under an id ends the one shown there. The call
// returns when the dialog ends; a clicked button's OnClick then runs on a task of its own.
// A host that ends by itself, not with 0 and without an answer, fails the call.
Status ShowNotification(const std::string& id, const std::string& title,
                        const TextNotification& notification, const std::vector<Action>& actions);
Status ShowImageNotification(const std::string& id, const std::string& title,
                             const ImageNotification& notification,
                             const std::vector<Action>& actions);
Status CloseNotification(const std::string& id);

// Waits for the button tasks started so far (shutdown and tests).
void WaitNotificationTasks();

}  // namespace mw::common::ui::qt
