#include "mwservice/common/ui/qt/common_dialog_qt.h"

#include <memory>

#include "mwservice/common/ui/qt/confirm.h"
#include "mwservice/common/ui/qt/dialogs.h"

namespace mw::common::ui::qt {

Result<ChangedPin> CommonDialogQt::ChangePasswordDevice(const std::string& deviceName,
                                                        const ChangePasswordParam& param) {
  return qt::ChangePasswordDevice(deviceName, param);
}
Status CommonDialogQt::CloseConfirm(const std::string& id) { return qt::CloseConfirm(id); }
Status CommonDialogQt::CloseNotification(const std::string& id) {
  return qt::CloseNotification(id);
}
Result<std::string> CommonDialogQt::GetOpenFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter) {
  return qt::GetOpenFileName(title, dir, filter);
}
Result<std::vector<std::string>> CommonDialogQt::GetOpenFileNames(const std::string& title,
                                                                  const std::string& dir,
                                                                  const std::string& filter) {
  return qt::GetOpenFileNames(title, dir, filter);
}
Result<std::string> CommonDialogQt::GetSaveFileName(const std::string& title,
                                                    const std::string& dir,
                                                    const std::string& filter,
                                                    const std::string& selectName) {
  return qt::GetSaveFileName(title, dir, filter, selectName);
}
Result<Secret> CommonDialogQt::LoginCert(const std::string& certName, const PasswordParam& param) {
  return qt::LoginCert(certName, param);
}
Result<Secret> CommonDialogQt::LoginDevice(const std::string& deviceName,
                                           const PasswordParam& param) {
  return qt::LoginDevice(deviceName, param);
}
Result<Secret> CommonDialogQt::LoginSeal(const std::string& sealName, const PasswordParam& param) {
  return qt::LoginSeal(sealName, param);
}
Status CommonDialogQt::MessageBox(const std::string& title, const std::string& message) {
  return qt::MessageBox(title, message);
}
Result<int32_t> CommonDialogQt::SelectCert(const std::vector<std::string>& names) {
  return qt::SelectCert(names);
}
Result<int32_t> CommonDialogQt::SelectDevice(const std::vector<std::string>& names) {
  return qt::SelectDevice(names);
}
Result<int32_t> CommonDialogQt::SelectSeal(const std::vector<std::string>& names) {
  return qt::SelectSeal(names);
}
Result<ShowCommonLoginResult> CommonDialogQt::ShowCommonLoginConfirm(
    const std::string& id, const CommonConfirmParam& param) {
  return qt::ShowCommonLoginConfirm(id, param);
}
Status CommonDialogQt::ShowImageNotification(const std::string& id, const std::string& title,
                                             const ImageNotification& notification,
                                             const std::vector<Action>& actions) {
  return qt::ShowImageNotification(id, title, notification, actions);
}
Status CommonDialogQt::ShowNotification(const std::string& id, const std::string& title,
                                        const TextNotification& notification,
                                        const std::vector<Action>& actions) {
  return qt::ShowNotification(id, title, notification, actions);
}
Status CommonDialogQt::ShowVQEConfirm(const std::string& id, const VQEConfirmParam& param) {
  return qt::ShowVQEConfirm(id, param);
}
Status CommonDialogQt::UpdateConfirm(const std::string& id, const std::string& name,
                                     const json::Value& data) {
  return qt::UpdateConfirm(id, name, data);
}

void InstallCommonDialogQt() { SetCurrentDialog(std::make_shared<CommonDialogQt>()); }

}  // namespace mw::common::ui::qt
