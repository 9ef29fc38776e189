#pragma once
// The one interface through which the service asks the person at the desk: PIN entry, PIN
// change, choice from a list, file choosers, a message box, notifications and the two
// long-lived confirm dialogs of mobile signing. Callers reach it only through
// CurrentDialog(), so another implementation (a scripted one in tests) replaces it without
// touching them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/ui/secret.h"

namespace mw::common::ui {

// What a PIN dialog is told about the PIN it asks for.
struct PasswordParam {
  int32_t MaxRetryCount = 0;  // the PIN's maximum number of tries
  int32_t RetryCount = 0;     // tries left
  int32_t MinPINLen = 0;
  int32_t MaxPINLen = 0;
  bool operator==(const PasswordParam&) const = default;
  MW_JSON(PasswordParam, MW_FK("maxRetryCount", MaxRetryCount), MW_FK("retryCount", RetryCount),
          MW_FK("minPinLen", MinPINLen), MW_FK("maxPinLen", MaxPINLen))
};

// What the PIN change dialog is told; it enforces the rule itself.
struct ChangePasswordParam {
  int32_t MaxRetryCount = 0;
  int32_t RetryCount = 0;
  int32_t MinPINLen = 0;
  int32_t MaxPINLen = 0;
  bool NewNotEqualOld = false;
  int32_t Rule = 0;
  int32_t Reason = 0;  // 1: the PIN is still the key's default PIN
  std::string Regexp{};
  std::string ErrorMessage{};
  bool operator==(const ChangePasswordParam&) const = default;
};

// The two PINs a PIN change dialog answers.
struct ChangedPin {
  Secret OldPin{};
  Secret NewPin{};
};

struct TextNotification {
  std::string Message{};
  int32_t Width = 0;  // 0 and 0: the dialog's own size
  int32_t Height = 0;
  int32_t BaseHeight = 0;  // not forwarded
};

struct ImageNotification {
  std::string ImagePath{};  // a local image file
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t Height = 0;      // not forwarded
  int32_t BaseHeight = 0;  // not forwarded
};

// One button of a notification.
struct Action {
  std::string Text{};
  std::string Url{};
  std::function<void()> OnClick{};  // may be empty
};

struct UpdateVqeQrCodeResult {
  std::string QrCode{};
  int32_t QrCodeTimeOut = 0;
  std::string QrCodeMessage{};
  MW_JSON(UpdateVqeQrCodeResult, MW_FK("qrCode", QrCode), MW_FK("qrCodeTimeOut", QrCodeTimeOut),
          MW_FK("qrCodeMessage", QrCodeMessage))
};
struct RefreshCertListResult {
  std::string CertList{};  // certificate names joined by JoinNameList
  MW_JSON(RefreshCertListResult, MW_FK("certList", CertList))
};

// Callbacks a confirm dialog calls back through while it is open; each may be empty.
using UpdateVqeQrCode = std::function<Result<UpdateVqeQrCodeResult>()>;
using RefreshCertList = std::function<Result<RefreshCertListResult>()>;
using GetPasswordParam = std::function<Result<PasswordParam>(int32_t certIndex)>;

struct VQEConfirmParam {
  std::string Title{};
  std::string QrCodeMessage{};
  std::string PushMessage{};
  std::string QrCode{};  // the QR image in Base64
  int32_t TransType = 0;
  int32_t QrCodeTimeOut = 0;  // seconds
  UpdateVqeQrCode UpdateVqeQrCodeCallBack{};
};

struct CommonConfirmParam {
  std::string App{};
  std::string DefaultType{};
  std::string Title{};
  std::string QrCodeMessage{};
  std::string PushMessage{};
  std::string QrCode{};
  int32_t TransType = 0;
  int32_t QrCodeTimeOut = 0;
  std::vector<std::string> CertList{};
  UpdateVqeQrCode UpdateVqeQrCodeCallBack{};
  RefreshCertList RefreshCertListCallBack{};
  GetPasswordParam GetPasswordParamCallBack{};
};

struct ShowCommonLoginResult {
  std::string Type{};
  Secret Password{};
  int32_t SelectCert = 0;
};

// The texts the dialog operations add themselves.
inline constexpr const char* kUserCancel = "用户取消操作";

class CommonDialog {
 public:
  virtual ~CommonDialog() = default;

  // PIN change of a key: the old and the new PIN.
  virtual Result<ChangedPin> ChangePasswordDevice(const std::string& deviceName,
                                                  const ChangePasswordParam& param) = 0;
  virtual Status CloseConfirm(const std::string& id) = 0;
  virtual Status CloseNotification(const std::string& id) = 0;
  virtual Result<std::string> GetOpenFileName(const std::string& title, const std::string& dir,
                                              const std::string& filter) = 0;
  virtual Result<std::vector<std::string>> GetOpenFileNames(const std::string& title,
                                                            const std::string& dir,
                                                            const std::string& filter) = 0;
  virtual Result<std::string> GetSaveFileName(const std::string& title, const std::string& dir,
                                              const std::string& filter,
                                              const std::string& selectName) = 0;
  // PIN entry for a certificate, a key or a seal; the PIN as typed, even when empty.
  virtual Result<Secret> LoginCert(const std::string& certName, const PasswordParam& param) = 0;
  virtual Result<Secret> LoginDevice(const std::string& deviceName, const PasswordParam& param) = 0;
  virtual Result<Secret> LoginSeal(const std::string& sealName, const PasswordParam& param) = 0;
  virtual Status MessageBox(const std::string& title, const std::string& message) = 0;
  // Choice from a list: the index of the chosen name.
  virtual Result<int32_t> SelectCert(const std::vector<std::string>& names) = 0;
  virtual Result<int32_t> SelectDevice(const std::vector<std::string>& names) = 0;
  virtual Result<int32_t> SelectSeal(const std::vector<std::string>& names) = 0;
  virtual Result<ShowCommonLoginResult> ShowCommonLoginConfirm(const std::string& id,
                                                               const CommonConfirmParam& param) = 0;
  virtual Status ShowImageNotification(const std::string& id, const std::string& title,
                                       const ImageNotification& notification,
                                       const std::vector<Action>& actions) = 0;
  virtual Status ShowNotification(const std::string& id, const std::string& title,
                                  const TextNotification& notification,
                                  const std::vector<Action>& actions) = 0;
  virtual Status ShowVQEConfirm(const std::string& id, const VQEConfirmParam& param) = 0;
  // A push to an open confirm dialog; data is any JSON value.
  virtual Status UpdateConfirm(const std::string& id, const std::string& name,
                               const json::Value& data) = 0;
};

// A list of names as the host reads it: joined by ";", which the host splits at every ";".
// A ";" inside a name becomes the full-width "；", so every position the host answers is the
// position in names; an empty name goes as one blank, a row the person can see.
std::string JoinNameList(const std::vector<std::string>& names);

// The process-wide dialog; empty until start-up (or a test) installs one.
std::shared_ptr<CommonDialog> CurrentDialog();
void SetCurrentDialog(std::shared_ptr<CommonDialog> dialog);

}  // namespace mw::common::ui
