#include "mwservice/common/ui/qt/dialogs.h"

#include <memory>
#include <mutex>
#include <optional>

#include "mwservice/common/task_group.h"
#include "mwservice/common/ui/qt/long_lived.h"
#include "mwservice/common/ui/qt/run_ui.h"

namespace mw::common::ui::qt {
namespace {

// Members every response may carry.
struct Answer {
  int32_t ret = 0;
  std::string message{};
  MW_JSON(Answer, MW_F(ret), MW_F(message))
};

// --- Requests, members in the order the host expects them ------------------------------

inline constexpr char kCertName[] = "certName";
inline constexpr char kDeviceName[] = "deviceName";
inline constexpr char kSealName[] = "sealName";
inline constexpr char kCertList[] = "certNameList";
inline constexpr char kDeviceList[] = "deviceNameList";
inline constexpr char kSealList[] = "sealNameList";

template <const char* Key>
struct PinRequest {
  std::string name{};
  std::string target{};
  int32_t maxRetryCount = 0;
  int32_t retryCount = 0;
  int32_t minPinLen = 0;
  int32_t maxPinLen = 0;
  MW_JSON(PinRequest, MW_F(name), MW_FK(Key, target), MW_F(maxRetryCount), MW_F(retryCount),
          MW_F(minPinLen), MW_F(maxPinLen))
};

struct ChangePinRequest {
  std::string name = "ChangePin";
  std::string deviceName{};
  int32_t maxRetryCount = 0;
  int32_t retryCount = 0;
  int32_t minPinLen = 0;
  int32_t maxPinLen = 0;
  int32_t newNotEqualOld = 0;  // the host reads 1 or 0, not a JSON boolean
  int32_t rule = 0;
  int32_t reason = 0;
  std::string regexp{};
  std::string errorMessage{};
  MW_JSON(ChangePinRequest, MW_F(name), MW_F(deviceName), MW_F(maxRetryCount), MW_F(retryCount),
          MW_F(minPinLen), MW_F(maxPinLen), MW_F(newNotEqualOld), MW_F(rule), MW_F(reason),
          MW_F(regexp), MW_F(errorMessage))
};

template <const char* Key>
struct SelectRequest {
  std::string name{};
  std::string list{};
  MW_JSON(SelectRequest, MW_F(name), MW_FK(Key, list))
};

struct FileRequest {
  std::string name{};
  std::string title{};
  std::string dir{};
  std::string filter{};
  MW_JSON(FileRequest, MW_F(name), MW_F(title), MW_F(dir), MW_F(filter))
};

struct SaveFileRequest {
  std::string name = "GetSaveFileName";
  std::string title{};
  std::string dir{};
  std::string filter{};
  std::string selectName{};
  MW_JSON(SaveFileRequest, MW_F(name), MW_F(title), MW_F(dir), MW_F(filter), MW_F(selectName))
};

struct MessageBoxRequest {
  std::string name = "MessageBox";
  std::string title{};
  std::string message{};
  MW_JSON(MessageBoxRequest, MW_F(name), MW_F(title), MW_F(message))
};

struct NotificationRequest {
  std::string name = "Notification";
  std::string title{};
  std::string message{};
  int32_t width = 0;
  int32_t height = 0;
  int32_t baseHeight = 0;
  std::string actions{};
  MW_JSON(NotificationRequest, MW_F(name), MW_F(title), MW_F(message), MW_F(width), MW_F(height),
          MW_F(baseHeight), MW_F(actions))
};

struct ImageNotificationRequest {
  std::string name = "ImageNotification";
  std::string title{};
  std::string imagePath{};
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t height = 0;
  int32_t baseHeight = 0;
  std::string actions{};
  MW_JSON(ImageNotificationRequest, MW_F(name), MW_F(title), MW_F(imagePath), MW_F(imageWidth),
          MW_F(imageHeight), MW_F(height), MW_F(baseHeight), MW_F(actions))
};

// --- Responses ----------------------------------------------------------------------------

// The PINs are wiped when the record goes.
struct PinResponse : Answer {
  std::string password{};
  ~PinResponse() { WipeString(password); }
  MW_JSON(PinResponse, MW_F(ret), MW_F(message), MW_F(password))
};

struct ChangePinResponse : Answer {
  std::string oldPassword{};
  std::string newPassword{};
  ~ChangePinResponse() {
    WipeString(oldPassword);
    WipeString(newPassword);
  }
  MW_JSON(ChangePinResponse, MW_F(ret), MW_F(message), MW_F(oldPassword), MW_F(newPassword))
};

struct SelectResponse : Answer {
  int32_t select = 0;
  MW_JSON(SelectResponse, MW_F(ret), MW_F(message), MW_F(select))
};

struct FileResponse : Answer {
  std::string fileName{};
  MW_JSON(FileResponse, MW_F(ret), MW_F(message), MW_F(fileName))
};

struct FilesResponse : Answer {
  std::optional<std::vector<std::string>> fileNames{};
  MW_JSON(FilesResponse, MW_F(ret), MW_F(message), MW_F(fileNames))
};

struct NotificationResponse : Answer {
  int32_t buttonClicked = 0;
  MW_JSON(NotificationResponse, MW_F(ret), MW_F(message), MW_F(buttonClicked))
};

// Runs the dialog; a response with "ret" other than 0 fails with its message.
template <class Req, class Resp>
Status Ask(const Req& req, Resp& resp) {
  MW_TRY(RunUi(req, resp));
  if (resp.ret != 0) return Fail(resp.message);
  return {};
}

template <const char* Key>
Result<Secret> AskPin(const char* request, const std::string& target, const PasswordParam& p) {
  PinRequest<Key> req{request, target, p.MaxRetryCount, p.RetryCount, p.MinPINLen, p.MaxPINLen};
  PinResponse resp;
  MW_TRY(Ask(req, resp));
  return Secret(std::move(resp.password));
}

template <const char* Key>
Result<int32_t> AskSelect(const char* request, const std::vector<std::string>& names) {
  SelectRequest<Key> req{request, JoinNameList(names)};
  SelectResponse resp;
  MW_TRY(Ask(req, resp));
  if (resp.select < 0) return Fail(kUserCancel);
  return resp.select;
}

std::string JoinActions(const std::vector<Action>& actions) {
  std::string out;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (i > 0) out += ";";
    out += actions[i].Text + ":" + actions[i].Url;
  }
  return out;
}

DialogRegistry& Notifications() {
  static auto* r = new DialogRegistry();  // used until the process ends
  return *r;
}

TaskGroup& Clicks() {
  static auto* t = new TaskGroup();
  return *t;
}

template <class Req>
Status RunNotification(const std::string& id, const Req& req, const std::vector<Action>& actions) {
  MW_TRY_ASSIGN(auto&& end, RunLongLived(Notifications(), id, json::ToJson(req)));
  // No answer, or one that does not read, runs nothing.
  NotificationResponse resp;
  if (end.response && json::DecodeFirst(*end.response, resp)) {
    const int n = resp.buttonClicked;
    if (n >= 1 && n <= static_cast<int>(actions.size()) && actions[n - 1].OnClick) {
      Clicks().Spawn(actions[n - 1].OnClick);
    }
  }
  return {};
}

}  // namespace

Result<Secret> LoginCert(const std::string& certName, const PasswordParam& param) {
  return AskPin<kCertName>("VerifyPin", certName, param);
}

Result<Secret> LoginDevice(const std::string& deviceName, const PasswordParam& param) {
  return AskPin<kDeviceName>("VerifyDevicePin", deviceName, param);
}

Result<Secret> LoginSeal(const std::string& sealName, const PasswordParam& param) {
  return AskPin<kSealName>("VerifySealPin", sealName, param);
}

Result<ChangedPin> ChangePasswordDevice(const std::string& deviceName,
                                        const ChangePasswordParam& p) {
  ChangePinRequest req;
  req.deviceName = deviceName;
  req.maxRetryCount = p.MaxRetryCount;
  req.retryCount = p.RetryCount;
  req.minPinLen = p.MinPINLen;
  req.maxPinLen = p.MaxPINLen;
  req.newNotEqualOld = p.NewNotEqualOld ? 1 : 0;
  req.rule = p.Rule;
  req.reason = p.Reason;
  req.regexp = p.Regexp;
  req.errorMessage = p.ErrorMessage;
  ChangePinResponse resp;
  MW_TRY(Ask(req, resp));
  return ChangedPin{Secret(std::move(resp.oldPassword)), Secret(std::move(resp.newPassword))};
}

Result<int32_t> SelectCert(const std::vector<std::string>& names) {
  return AskSelect<kCertList>("SelectCert", names);
}

Result<int32_t> SelectDevice(const std::vector<std::string>& names) {
  return AskSelect<kDeviceList>("SelectDevice", names);
}

Result<int32_t> SelectSeal(const std::vector<std::string>& names) {
  return AskSelect<kSealList>("SelectSeal", names);
}

Result<std::string> GetOpenFileName(const std::string& title, const std::string& dir,
                                    const std::string& filter) {
  FileResponse resp;
  if (auto st = Ask(FileRequest{"GetOpenFileName", title, dir, filter}, resp); !st) {
    return Fail(st.error());
  }
  if (resp.fileName.empty()) return Fail(kUserCancel);
  return resp.fileName;
}

Result<std::vector<std::string>> GetOpenFileNames(const std::string& title, const std::string& dir,
                                                  const std::string& filter) {
  FilesResponse resp;
  if (auto st = Ask(FileRequest{"GetOpenFileNames", title, dir, filter}, resp); !st) {
    return Fail(st.error());
  }
  if (!resp.fileNames) return Fail(kUserCancel);
  return *resp.fileNames;
}

Result<std::string> GetSaveFileName(const std::string& title, const std::string& dir,
                                    const std::string& filter, const std::string& selectName) {
  SaveFileRequest req;
  req.title = title;
  req.dir = dir;
  req.filter = filter;
  req.selectName = selectName;
  FileResponse resp;
  MW_TRY(Ask(req, resp));
  if (resp.fileName.empty()) return Fail(kUserCancel);
  return resp.fileName;
}

Status MessageBox(const std::string& title, const std::string& message) {
  MessageBoxRequest req;
  req.title = title;
  req.message = message;
  Answer ignored;
  return RunUi(req, ignored);
}

Status ShowNotification(const std::string& id, const std::string& title, const TextNotification& n,
                        const std::vector<Action>& actions) {
  NotificationRequest req;
  req.title = title;
  req.message = n.Message;
  req.width = n.Width;
  req.height = n.Height;
  req.actions = JoinActions(actions);
  return RunNotification(id, req, actions);
}

Status ShowImageNotification(const std::string& id, const std::string& title,
                             const ImageNotification& n, const std::vector<Action>& actions) {
  ImageNotificationRequest req;
  req.title = title;
  req.imagePath = n.ImagePath;
  req.imageWidth = n.ImageWidth;
  req.imageHeight = n.ImageHeight;
  req.actions = JoinActions(actions);
  return RunNotification(id, req, actions);
}

Status CloseNotification(const std::string& id) {
  CloseDialog(Notifications(), id);
  return {};
}

void WaitNotificationTasks() { Clicks().Wait(); }

}  // namespace mw::common::ui::qt
