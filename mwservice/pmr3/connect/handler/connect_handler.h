#pragma once
// The one door to the attached terminal: a channel manager that makes one channel of the
// configured transport per name on first use and keeps it, the exchange and streaming calls
// on top, and the terminal's commands (commands.h).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/config/config.h"
#include "mwservice/pmr3/connect/channal/channal.h"
#include "mwservice/pmr3/connect/handler/commands.h"
#include "mwservice/pmr3/connect/handler/screen_share.h"

namespace mw::pmr3::connect::channal::hid {
class HidConnector;
}  // namespace mw::pmr3::connect::channal::hid

namespace mw::pmr3::service::core {
class Pmr3Service;
}  // namespace mw::pmr3::service::core

namespace mw::pmr3::connect::handler {

inline constexpr const char* kErrChannalType = "不支持的通道类型";
inline constexpr const char* kErrChannalName = "不支持的通道名称";
inline constexpr const char* kErrConfigLoad = "PMR终端配置加载失败：";
inline constexpr const char* kErrDropped =
    "PMR手写板的连接已断开或者请求被拒绝。请检查后重试：1）手写板连接是否正常；2）手写板是否有"
    "未完成的业务，请完成或者取消业务。";
inline constexpr const char* kErrActivityName = "Activity名称不合法";
inline constexpr const char* kErrHidUnsupported = "HID协议暂不支持此功能";

// The channel names and their port offsets.
inline constexpr const char* kMain = "main";
inline constexpr const char* kScreenShare = "screen_share";
inline constexpr const char* kEvaluate = "evaluate";
inline constexpr const char* kOther = "other";
inline constexpr const char* kGrade = "grade";
// The offset of a name, or none outside the table.
std::optional<int> ChannalOffset(const std::string& name);

class ChannalManager {
 public:
  using ServiceSource =
      std::function<std::shared_ptr<const ::mw::pmr3::service::core::Pmr3Service>()>;
  ChannalManager(config::PmrConfig config, channal::hid::HidConnector& hid, ServiceSource service);

  // The channel of a name, made on first use under the manager's lock.
  Result<channal::Channal*> GetChannal(const std::string& name);

  const config::PmrConfig Config;
  const std::string channalType;
  const std::string deviceName;
  int32_t maxAdbRetryTimes = 0;
  bool disableReStartAdb = false;
  // The adb channels' pauses between dials and after a restart; tests shorten them.
  std::chrono::milliseconds retryPause{1000};
  std::chrono::milliseconds restartPause{5000};
  // How long the restart waits for "adb kill-server".
  std::chrono::milliseconds killServerLimit{10000};
  // How long an exchange waits for the terminal to move a byte (connect.idleTimeout).
  std::chrono::milliseconds idleLimit;

 private:
  Result<std::unique_ptr<channal::Channal>> MakeAdb(const std::string& name);
  Status RestartAdb(const std::string& name);
  std::shared_ptr<const ::mw::pmr3::service::core::Pmr3Service> ReverseService() const;

  channal::hid::HidConnector& hid_;
  ServiceSource service_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<channal::Channal>> channals_;
};

// Loads pmr3Config.json into a new manager; the terminal debug log goes on when the file asks
// and it is off. A file without "connect" gives no manager.
Result<std::unique_ptr<ChannalManager>> CreateChannalManager(channal::hid::HidConnector& hid,
                                                             ChannalManager::ServiceSource service);

// The send-error check: an error that reads "EOF" in any letter case (the terminal closed the
// connection without a reply) becomes kErrDropped.
Error checkSendError(Error e);

class ConnectHandler {
 public:
  // manager: the error of its creation, which every operation then answers.
  explicit ConnectHandler(Result<std::unique_ptr<ChannalManager>> manager);
  // Ends the screen share first: its tasks use the channels.
  ~ConnectHandler();
  ChannalManager* Manager() { return manager_.get(); }

  Status SendRequest(const std::string& name, channal::RequestMessage& req,
                     channal::ResponseMessage* resp);
  Status SendRequestWithParam(const std::string& name, channal::RequestMessage& req,
                              channal::ResponseMessage* resp, const channal::ChannalParam* param);
  Status Open(const std::string& name);
  Status Close(const std::string& name);
  Status WriteRequest(const std::string& name, channal::RequestMessage& req);
  Status ReadResponse(const std::string& name, channal::ResponseMessage& resp);
  // A connection of the caller's own on the channel, for a streaming use.
  Result<std::shared_ptr<channal::Stream>> OpenStream(const std::string& name);

  // The commands.
  Status PdfSign(PdfSignRequest& req, PdfSignResponse& resp);
  Status WebSign(WebSignRequest& req, WebSignResponse& resp);
  Status GetSignImage(GetSignImageRequest& req, GetSignImageResponse& resp);
  Status ReadIDCard(ReadIDCardRequest& req, ReadIDCardResponse& resp);
  Status RecordSound(RecordSoundRequest& req, RecordSoundResponse& resp);
  Status TakePicture(TakePictureRequest& req, TakePictureResponse& resp);
  Status CompareManAndIDCard(CompareManAndIDCardRequest& req, CompareManAndIDCardResponse& resp);
  Status GetDeviceInfo(GetDeviceInfoRequest& req, GetDeviceInfoResponse& resp);
  Status GetDeviceInfoWithParam(GetDeviceInfoRequest& req, GetDeviceInfoResponse& resp,
                                const channal::ChannalParam& param);
  Status SendApk(SendApkRequest& req);
  Status CertUpdate(CertUpdateRequest& req);
  Status SendData(SendDataRequest& req, SendDataResponse& resp);
  Status MultiPdfSign(MultiPdfSignRequest& req, MultiPdfSignResponse& resp);
  Status GetGrade(GetGradeRequest& req, GetGradeResponse& resp);
  Status UpdateGradeInfo(UpdateGradeInfoRequest& req, UpdateGradeInfoResponse& resp);
  Status GetSecret(GetSecretRequest& req, GetSecretResponse& resp);
  Status OpenUrl(OpenUrlRequest& req, OpenUrlResponse& resp);
  Status ShowUser(ShowUserRequest& req, ShowUserResponse& resp);
  Status UploadSound(UploadSoundRequest& req, UploadSoundResponse& resp);
  Status PlaySound(PlaySoundRequest& req, PlaySoundResponse& resp);
  Status GenKeyPair(GenKeyPairRequest& req, GenKeyPairResponse& resp);
  Status ImportCertAndKeyPair(ImportCertAndKeyPairRequest& req, ImportCertAndKeyPairResponse& resp);
  Status CheckCert(CheckCertRequest& req, CheckCertResponse& resp);
  // "adb shell am start -n <name>" for a plain component name; nothing over HID.
  Status StartActivity(const std::string& name);

  // The screen share (screen_share.h). Start ends a running share (its tasks included), opens
  // a connection of the new share's own on kScreenShare (its error starts nothing) and starts
  // the sending and the receiving task; Stop ends the running share and closes the channel.
  // Over HID, where a read kept open would hold the one device from every other command, a
  // share is refused at once (CanScreenShare).
  Status StartScreenShare();
  Status StopScreenShare();
  bool CanScreenShare() const;
  // One frame of an encoded image, on the running share's connection (none: the channel's):
  // normal, or the high-quality one the terminal asked for.
  Status SendScreenShare(std::string image);
  Status SendScreenShareHighQualityShot(std::string image);
  // The orderly stop: the share ended, its channel closed and its tasks joined.
  void StopScreenShareTasks();
  // The share tasks that have not ended.
  size_t ScreenShareTasks();
  // The share's image type and quality now.
  std::string ScreenShareImageType();
  int ScreenShareQuality() const { return share_.quality.load(); }
  // Where the frames come from; the X display's by default.
  void SetScreenCapturer(std::shared_ptr<ScreenCapturer> capturer);
  // The receiving task's pause after a failed read (set before a share starts; tests shorten it).
  std::chrono::milliseconds screenShareReadPause{10000};

 private:
  Result<channal::Channal*> Channel(const std::string& name);
  void ScreenShareSendRoutine(const std::shared_ptr<ShareRun>& run);
  void ScreenShareReceiveRoutine(const std::shared_ptr<ShareRun>& run);
  // A task ends its own share, unless a newer one has replaced it.
  void StopOwnScreenShare(const std::shared_ptr<ShareRun>& run);
  // Cancels the running share, closes its connection and waits for its tasks.
  void EndCurrentShare();
  std::shared_ptr<ShareRun> CurrentShare();
  Status WriteFrame(const std::shared_ptr<ShareRun>& run, channal::RequestMessage& frame);
  std::unique_ptr<ChannalManager> manager_;
  std::optional<Error> managerError_;
  ScreenShareState share_;
};

// True for "<package>/<class>" of letters, digits, ".", "_" and "$", one "/" with a name on
// each side, nothing else (adb shell joins its arguments into one line for the terminal's
// shell).
bool IsPlainComponentName(const std::string& name);

}  // namespace mw::pmr3::connect::handler
