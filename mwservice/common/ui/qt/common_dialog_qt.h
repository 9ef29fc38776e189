#pragma once
// The common dialog over the dialog host: every operation runs the host once.

#include "mwservice/common/ui/common_dialog.h"

namespace mw::common::ui::qt {

class CommonDialogQt : public CommonDialog {
 public:
  Result<ChangedPin> ChangePasswordDevice(const std::string& deviceName,
                                          const ChangePasswordParam& param) override;
  Status CloseConfirm(const std::string& id) override;
  Status CloseNotification(const std::string& id) override;
  Result<std::string> GetOpenFileName(const std::string& title, const std::string& dir,
                                      const std::string& filter) override;
  Result<std::vector<std::string>> GetOpenFileNames(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter) override;
  Result<std::string> GetSaveFileName(const std::string& title, const std::string& dir,
                                      const std::string& filter,
                                      const std::string& selectName) override;
  Result<Secret> LoginCert(const std::string& certName, const PasswordParam& param) override;
  Result<Secret> LoginDevice(const std::string& deviceName, const PasswordParam& param) override;
  Result<Secret> LoginSeal(const std::string& sealName, const PasswordParam& param) override;
  Status MessageBox(const std::string& title, const std::string& message) override;
  Result<int32_t> SelectCert(const std::vector<std::string>& names) override;
  Result<int32_t> SelectDevice(const std::vector<std::string>& names) override;
  Result<int32_t> SelectSeal(const std::vector<std::string>& names) override;
  Result<ShowCommonLoginResult> ShowCommonLoginConfirm(const std::string& id,
                                                       const CommonConfirmParam& param) override;
  Status ShowImageNotification(const std::string& id, const std::string& title,
                               const ImageNotification& notification,
                               const std::vector<Action>& actions) override;
  Status ShowNotification(const std::string& id, const std::string& title,
                          const TextNotification& notification,
                          const std::vector<Action>& actions) override;
  Status ShowVQEConfirm(const std::string& id, const VQEConfirmParam& param) override;
  Status UpdateConfirm(const std::string& id, const std::string& name,
                       const json::Value& data) override;
};

// Start-up: CurrentDialog becomes a CommonDialogQt.
void InstallCommonDialogQt();

}  // namespace mw::common::ui::qt
