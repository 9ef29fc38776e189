#include "mwservice/middleware/ui/default_ui.h"

#include <memory>
#include <string>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::middleware::ui {
namespace {

namespace cui = common::ui;

Result<std::shared_ptr<cui::CommonDialog>> Dialog() {
  auto d = cui::CurrentDialog();
  if (!d) return Fail(MError(ErrNoUi));
  return d;
}

std::string DriverDeviceName(const DevicePtr& device) {
  return device ? device->Driver()->DeviceName : std::string();
}

std::string CommonName(const Cert& cert) { return cert.GetSubjectItem(0).value_or(""); }

// The dialog's index into the list it was shown; one outside the list is refused.
template <class T>
Result<T> Pick(const std::vector<T>& list, const Result<int32_t>& index) {
  MW_TRY(index);
  if (*index < 0 || static_cast<size_t>(*index) >= list.size()) {
    return Fail("选择的序号超出范围:" + std::to_string(*index));
  }
  return list[static_cast<size_t>(*index)];
}

}  // namespace

Status LoginWith(App& app, const AskPin& ask) {
  MW_TRY_ASSIGN(auto&& param, GetPasswordParam(app));
  if (param.RetryCount == 0) return Fail(skf::SkfError(SAR_PIN_LOCKED).ToError());
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  MW_TRY_ASSIGN(auto&& pin, ask(*dialog, param));
  return Login(app, pin.view());
}

void InstallUi(Env& env) {
  env.loginer.Set(std::make_shared<DefaultLogin>());
  env.deviceAppLoginer.Set(std::make_shared<DefaultDeviceLogin>());
  env.certSelector.Set(std::make_shared<DefaultCertSelect>());
  env.deviceSelector.Set(std::make_shared<DefaultDeviceSelect>());
  env.passwordChanger.Set(std::make_shared<DefaultPasswordChange>());
}

void InstallUi() { InstallUi(*CurrentEnv()); }

Result<cui::PasswordParam> GetPasswordParam(App& app) {
  MW_TRY_ASSIGN(auto&& info, GetPinInfo(app));
  const auto limits = EnvOf(app)->policies.Limits();
  return cui::PasswordParam{static_cast<int32_t>(info.MaxRetryCount),
                            static_cast<int32_t>(info.RemainRetryCount), limits.Min, limits.Max};
}

Status DefaultLogin::Login(const CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(RemovedError());
  const std::string name = CommonName(*cert);
  return LoginWith(*app, [&](cui::CommonDialog& d, const cui::PasswordParam& p) {
    return d.LoginCert(name, p);
  });
}

Status DefaultDeviceLogin::Login(const AppPtr& app) {
  const std::string name = DriverDeviceName(app->GetDevice());
  return LoginWith(*app, [&](cui::CommonDialog& d, const cui::PasswordParam& p) {
    return d.LoginDevice(name, p);
  });
}

Result<CertPtr> DefaultCertSelect::Select(const std::vector<CertPtr>& certs) {
  if (certs.empty()) return Fail("没有找到证书");
  if (certs.size() == 1) return certs.front();
  std::vector<std::string> names;
  for (const auto& c : certs) names.push_back(CommonName(*c));
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  return Pick(certs, dialog->SelectCert(names));
}

Result<DevicePtr> DefaultDeviceSelect::Select(const std::vector<DevicePtr>& devices) {
  if (devices.empty()) return Fail("没有找到证书设备");
  if (devices.size() == 1) return devices.front();
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(DriverDeviceName(d));
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  return Pick(devices, dialog->SelectDevice(names));
}

Status DefaultPasswordChange::ChangePassword(const AppPtr& app, const ChangePasswordAttr& attr) {
  MW_TRY_ASSIGN(auto&& info, GetPinInfo(*app));
  const auto limits = EnvOf(*app)->policies.Limits();
  cui::ChangePasswordParam p{
      .MaxRetryCount = static_cast<int32_t>(info.MaxRetryCount),
      .RetryCount = static_cast<int32_t>(info.RemainRetryCount),
      .MinPINLen = attr.MinPinLen != 0 ? attr.MinPinLen : limits.Min,
      .MaxPINLen = attr.MaxPinLen != 0 ? attr.MaxPinLen : limits.Max,
      .NewNotEqualOld = attr.NewNotEqualOld,
      .Rule = attr.Rule,
      .Reason = info.DefaultPin ? 1 : 0,
      .Regexp = attr.Regexp,
      .ErrorMessage = attr.ErrorMessage,
  };
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  MW_TRY_ASSIGN(auto&& pins, dialog->ChangePasswordDevice(DriverDeviceName(app->GetDevice()), p));
  return ChangePin(*app, pins.OldPin.view(), pins.NewPin.view());
}

}  // namespace mw::middleware::ui
