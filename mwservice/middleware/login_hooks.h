#pragma once
// The hooks through which the key middleware asks the user to log in or to change a PIN
// (the selection hooks are in selector.h). Each environment (env.h) has one slot of each,
// empty until the user interface installs its hooks; a caller that finds it empty fails
// with 0xE00C1001.

#include <functional>
#include <memory>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/password_policy.h"

namespace mw::middleware {

class Loginer {
 public:
  virtual ~Loginer() = default;
  // Logs in to the application of the certificate.
  virtual Status Login(const CertPtr& cert) = 0;
};

class DeviceAppLoginer {
 public:
  virtual ~DeviceAppLoginer() = default;
  virtual Status Login(const AppPtr& app) = 0;
};

class PasswordChanger {
 public:
  virtual ~PasswordChanger() = default;
  virtual Status ChangePassword(const AppPtr& app, const ChangePasswordAttr& attr) = 0;
};

// The slots of the installed environment.
void SetLoginer(std::shared_ptr<Loginer> hook);
void SetDeviceAppLoginer(std::shared_ptr<DeviceAppLoginer> hook);
void SetPasswordChanger(std::shared_ptr<PasswordChanger> hook);
std::shared_ptr<Loginer> GetLoginer();
std::shared_ptr<DeviceAppLoginer> GetDeviceAppLoginer();
std::shared_ptr<PasswordChanger> GetPasswordChanger();

// Runs login for the application unless a login of that application is already running;
// then it waits for that one and answers its result. So requests that find the key not
// logged in at the same moment share one PIN dialog, which ends (answered as a cancel) once
// the pages of all of them have gone. A waiting call whose own page goes fails with "取消操作".
Status SharedLogin(const App& app, const std::function<Status()>& login);

// The application-login hook of the key's environment through SharedLogin; 0xE00C1001
// when none is installed there.
Status RunDeviceAppLogin(const AppPtr& app);
// The certificate-login hook the same way, shared per application of the certificate.
Status RunCertLogin(const CertPtr& cert);

}  // namespace mw::middleware
