#include "mwservice/middleware/ui/default_ui.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

// What tells a row of a chooser from others of the same name: candidates tried in order.
using Details = std::function<std::vector<std::string>(size_t row)>;

// The names as the chooser shows them. Rows that share a name get, in the dialog's text only,
// the first detail that is set and differs on every row of that name (the last one when none
// does); rows of a name of their own stay as they are.
std::vector<std::string> TellApart(std::vector<std::string> names, const Details& details) {
  std::map<std::string, std::vector<size_t>> rowsOf;
  for (size_t i = 0; i < names.size(); ++i) rowsOf[names[i]].push_back(i);
  for (const auto& [name, rows] : rowsOf) {
    if (rows.size() < 2) continue;
    std::vector<std::vector<std::string>> all;
    for (size_t row : rows) all.push_back(details(row));
    size_t pick = 0;
    const size_t candidates = all.front().size();
    for (; pick + 1 < candidates; ++pick) {
      std::set<std::string> seen;
      bool apart = true;
      for (const auto& d : all) {
        apart = apart && pick < d.size() && !d[pick].empty() && seen.insert(d[pick]).second;
      }
      if (apart) break;
    }
    for (size_t k = 0; k < rows.size(); ++k) {
      if (pick < all[k].size() && !all[k][pick].empty()) {
        names[rows[k]] = name + " (" + all[k][pick] + ")";
      }
    }
  }
  return names;
}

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
  names = TellApart(std::move(names), [&](size_t i) {
    return std::vector<std::string>{"颁发者: " + certs[i]->GetIssuerItem(0).value_or(""),
                                    "序列号: " + certs[i]->Parsed().serialDecimal};
  });
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  return Pick(certs, dialog->SelectCert(names));
}

Result<DevicePtr> DefaultDeviceSelect::Select(const std::vector<DevicePtr>& devices) {
  if (devices.empty()) return Fail("没有找到证书设备");
  if (devices.size() == 1) return devices.front();
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(DriverDeviceName(d));
  names = TellApart(std::move(names), [&](size_t i) {
    auto info = devices[i]->GetInfo();
    const std::string serial = info ? info->SerialNumber : std::string();
    return std::vector<std::string>{serial.empty() ? "" : "序列号: " + serial,
                                    devices[i]->SkfDevName()};
  });
  MW_TRY_ASSIGN(auto&& dialog, Dialog());
  return Pick(devices, dialog->SelectDevice(names));
}

Status DefaultPasswordChange::ChangePassword(const AppPtr& app, const ChangePasswordAttr& attr) {
  MW_TRY_ASSIGN(auto&& info, GetPinInfo(*app));
  // A locked PIN cannot be changed: said at once, as the login does, not after the dialog.
  if (info.RemainRetryCount == 0) return Fail(skf::SkfError(SAR_PIN_LOCKED).ToError());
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
