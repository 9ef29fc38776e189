#include "mwservice/pmr3/connect/handler/connect_handler.h"

#include <algorithm>
#include <cctype>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/service/core/pmr3_service.h"

namespace mw::pmr3::connect::handler {
namespace {

struct Ports {
  int local = 0, remote = 0;
};

Result<Ports> PortsOf(const config::AdbChannalConfig& adb, const std::string& name) {
  auto offset = ChannalOffset(name);
  if (!offset) return Fail(kErrChannalName);
  return Ports{adb.localPortBase + *offset, adb.remotePortBase + *offset};
}

std::chrono::milliseconds IdleLimitOf(const config::PmrConfig& cfg) {
  const int64_t seconds = cfg.connect ? cfg.connect->idleTimeout : 0;
  if (seconds <= 0) return channal::kDefaultIdleLimit;
  // A year is no limit in practice, and still fits the socket's and the clock's counts.
  return std::chrono::seconds(std::min<int64_t>(seconds, int64_t{365} * 24 * 3600));
}

// The clock and the reverse when the service offers them; failures only go to the log.
void ClockAndReverse(const service::core::Pmr3Service* service, const char* where) {
  if (!service || !service->IsReverseEnable()) return;
  if (auto st = service->AdbSetTime(); !st) config::LogError(where, st.error());
  if (auto st = service->AdbAddReverseIfNotExist(); !st) config::LogError(where, st.error());
}

}  // namespace

std::optional<int> ChannalOffset(const std::string& name) {
  static const std::pair<const char*, int> kOffsets[] = {
      {kMain, 0}, {kScreenShare, 1}, {kEvaluate, 2}, {kOther, 3}, {kGrade, 4}};
  for (const auto& [n, off] : kOffsets) {
    if (name == n) return off;
  }
  return std::nullopt;
}

ChannalManager::ChannalManager(config::PmrConfig config, channal::hid::HidConnector& hid,
                               ServiceSource service)
    : Config(std::move(config)),
      channalType(Config.connect ? Config.connect->channalType : std::string()),
      deviceName(Config.connect ? Config.connect->deviceName : std::string()),
      idleLimit(IdleLimitOf(Config)),
      hid_(hid),
      service_(std::move(service)) {}

std::shared_ptr<const service::core::Pmr3Service> ChannalManager::ReverseService() const {
  auto s = service_ ? service_() : nullptr;
  return s && s->IsReverseEnable() ? s : nullptr;
}

Result<channal::Channal*> ChannalManager::GetChannal(const std::string& name) {
  std::lock_guard lock(mu_);
  const std::string key = channalType + name;
  if (auto it = channals_.find(key); it != channals_.end()) return it->second.get();
  std::unique_ptr<channal::Channal> made;
  if (channalType == "adb") {
    MW_TRY_ASSIGN(made, MakeAdb(name));
  } else if (channalType == "hid") {
    // One connector for the process serves every name.
    hid_.SetIdleLimit(idleLimit);
    hid_.Start();
    made = std::make_unique<channal::hid::ChannalHidVX>(hid_);
  } else {
    return Fail(kErrChannalType);
  }
  auto* ch = made.get();
  channals_.emplace(key, std::move(made));
  return ch;
}

Result<std::unique_ptr<channal::Channal>> ChannalManager::MakeAdb(const std::string& name) {
  if (!Config.connect->adbChannal) return Fail(std::string(kErrConfigLoad) + "缺少adbChannal");
  MW_TRY_ASSIGN(auto ports, PortsOf(*Config.connect->adbChannal, name));
  MW_TRY(channal::adb::StartAdbForward(ports.local, ports.remote));
  ClockAndReverse(ReverseService().get(), "createChannalAdb");

  auto ch = std::make_unique<channal::adb::ChannalAdb>();
  ch->Url = "127.0.0.1:" + std::to_string(ports.local);
  ch->LocalPort = ports.local;
  ch->RemotePort = ports.remote;
  ch->MaxOpenRetryTime = maxAdbRetryTimes;
  ch->DisableReStartAdb = disableReStartAdb;
  ch->RetryPause = retryPause;
  ch->RestartPause = restartPause;
  ch->IdleLimit = idleLimit;
  ch->AdbBeforeConnection = [ports] {
    return channal::adb::AdbAddForwardIfNotExist(ports.local, ports.remote);
  };
  ch->AdbConnectionOpen = [this](channal::adb::TcpConnection&) -> Status {
    if (auto s = ReverseService()) {
      if (auto st = s->AdbAddReverseIfNotExist(); !st)
        config::LogError("adbConnectionOpen", st.error());
    }
    return {};
  };
  ch->AdbReStartCallBack = [this, name] { return RestartAdb(name); };
  return std::unique_ptr<channal::Channal>(std::move(ch));
}

Status ChannalManager::RestartAdb(const std::string& name) {
  // adb's own kill-server ends the server; only the adb children this service started are
  // ended besides, never every process of that name (the user's and other clients' adb).
  if (auto st = channal::adb::StartAdbAndWait({"kill-server"}, killServerLimit); !st) {
    config::LogError("AdbReStartCallBack", st.error());
  }
  channal::adb::KillAdbChildren();
  MW_TRY_ASSIGN(auto ports, PortsOf(*Config.connect->adbChannal, name));
  MW_TRY(channal::adb::StartAdbForward(ports.local, ports.remote));
  ClockAndReverse(ReverseService().get(), "AdbReStartCallBack");
  return {};
}

Result<std::unique_ptr<ChannalManager>> CreateChannalManager(
    channal::hid::HidConnector& hid, ChannalManager::ServiceSource service) {
  MW_TRY_ASSIGN(auto cfg, config::LoadConfig());
  if (cfg.debug && !config::DebugEnabled()) config::SetDebug(true);
  if (!cfg.connect) return Fail("缺少connect");
  return std::make_unique<ChannalManager>(std::move(cfg), hid, std::move(service));
}

Error checkSendError(Error e) {
  std::string upper = e.What();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "EOF") return Error::Text(kErrDropped);
  return e;
}

ConnectHandler::ConnectHandler(Result<std::unique_ptr<ChannalManager>> manager) {
  if (manager) {
    manager_ = std::move(*manager);
  } else {
    managerError_ = Error::Text(kErrConfigLoad + manager.error().What());
  }
}

Result<channal::Channal*> ConnectHandler::Channel(const std::string& name) {
  if (!manager_) return Fail(*managerError_);
  return manager_->GetChannal(name);
}

Status ConnectHandler::SendRequest(const std::string& name, channal::RequestMessage& req,
                                   channal::ResponseMessage* resp) {
  return SendRequestWithParam(name, req, resp, nullptr);
}

Status ConnectHandler::SendRequestWithParam(const std::string& name, channal::RequestMessage& req,
                                            channal::ResponseMessage* resp,
                                            const channal::ChannalParam* param) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  // An exchange runs on a connection of its own, closed at its end; the channel's stored
  // connection (the screen share's) is not touched.
  if (auto st = ch->SendWithParam(req, resp, param); !st) return Fail(checkSendError(st.error()));
  return {};
}

Status ConnectHandler::Open(const std::string& name) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  return ch->Open(nullptr);
}

Status ConnectHandler::Close(const std::string& name) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  return ch->Close();
}

Status ConnectHandler::WriteRequest(const std::string& name, channal::RequestMessage& req) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  return ch->WriteMessage(req);
}

Status ConnectHandler::ReadResponse(const std::string& name, channal::ResponseMessage& resp) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  return ch->ReadMessage(resp);
}

Result<std::shared_ptr<channal::Stream>> ConnectHandler::OpenStream(const std::string& name) {
  MW_TRY_ASSIGN(auto* ch, Channel(name));
  return ch->OpenStream(nullptr);
}

Status ConnectHandler::PdfSign(PdfSignRequest& req, PdfSignResponse& resp) {
  req.OpCode = 1;
  return SendRequest(kMain, req, &resp);
}

Status ConnectHandler::WebSign(WebSignRequest& req, WebSignResponse& resp) {
  req.OpCode = 8;
  MW_TRY(SendRequest(kMain, req, &resp));
  if (resp.Flag != 1) return Fail(resp.Message);
  return {};
}

#define MW_PMR3_COMMAND(Method, Req, Resp, Op, Name)    \
  Status ConnectHandler::Method(Req& req, Resp& resp) { \
    req.OpCode = Op;                                    \
    return SendRequest(Name, req, &resp);               \
  }
MW_PMR3_COMMAND(GetSignImage, GetSignImageRequest, GetSignImageResponse, 9, kMain)
MW_PMR3_COMMAND(ReadIDCard, ReadIDCardRequest, ReadIDCardResponse, 12, kMain)
MW_PMR3_COMMAND(RecordSound, RecordSoundRequest, RecordSoundResponse, 14, kMain)
MW_PMR3_COMMAND(TakePicture, TakePictureRequest, TakePictureResponse, 16, kMain)
MW_PMR3_COMMAND(CompareManAndIDCard, CompareManAndIDCardRequest, CompareManAndIDCardResponse, 18,
                kMain)
MW_PMR3_COMMAND(GetDeviceInfo, GetDeviceInfoRequest, GetDeviceInfoResponse, 22, kMain)
MW_PMR3_COMMAND(SendData, SendDataRequest, SendDataResponse, 28, kMain)
MW_PMR3_COMMAND(MultiPdfSign, MultiPdfSignRequest, MultiPdfSignResponse, 30, kMain)
MW_PMR3_COMMAND(GetGrade, GetGradeRequest, GetGradeResponse, 32, kGrade)
MW_PMR3_COMMAND(UpdateGradeInfo, UpdateGradeInfoRequest, UpdateGradeInfoResponse, 34, kGrade)
MW_PMR3_COMMAND(GetSecret, GetSecretRequest, GetSecretResponse, 44, kMain)
MW_PMR3_COMMAND(OpenUrl, OpenUrlRequest, OpenUrlResponse, 52, kMain)
MW_PMR3_COMMAND(ShowUser, ShowUserRequest, ShowUserResponse, 102, kMain)
MW_PMR3_COMMAND(GenKeyPair, GenKeyPairRequest, GenKeyPairResponse, 211, kMain)
MW_PMR3_COMMAND(ImportCertAndKeyPair, ImportCertAndKeyPairRequest, ImportCertAndKeyPairResponse,
                213, kMain)
MW_PMR3_COMMAND(CheckCert, CheckCertRequest, CheckCertResponse, 215, kMain)
#undef MW_PMR3_COMMAND

Status ConnectHandler::GetDeviceInfoWithParam(GetDeviceInfoRequest& req,
                                              GetDeviceInfoResponse& resp,
                                              const channal::ChannalParam& param) {
  req.OpCode = 22;
  return SendRequestWithParam(kMain, req, &resp, &param);
}

Status ConnectHandler::SendApk(SendApkRequest& req) {
  req.OpCode = 24;
  return SendRequest(kMain, req, nullptr);
}

Status ConnectHandler::CertUpdate(CertUpdateRequest& req) {
  req.OpCode = 26;
  return SendRequest(kMain, req, nullptr);
}

Status ConnectHandler::UploadSound(UploadSoundRequest& req, UploadSoundResponse& resp) {
  req.OpCode = 201;
  MW_TRY(SendRequest(kOther, req, &resp));
  if (resp.ErrorCode != 0) return Fail(resp.Msg);
  return {};
}

Status ConnectHandler::PlaySound(PlaySoundRequest& req, PlaySoundResponse& resp) {
  req.OpCode = 203;
  MW_TRY(SendRequest(kOther, req, &resp));
  if (resp.ErrorCode != 0) return Fail(resp.Msg);
  return {};
}

bool IsPlainComponentName(const std::string& name) {
  // "<package>/<class>": one "/" with a name on each side.
  const auto slash = name.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == name.size() ||
      name.find('/', slash + 1) != std::string::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '$' || c == '/';
  });
}

Status ConnectHandler::StartActivity(const std::string& name) {
  if (!manager_) return Fail(*managerError_);
  if (manager_->channalType == "hid") return Fail(kErrHidUnsupported);
  if (manager_->channalType != "adb") return Fail(kErrChannalType);
  // adb shell joins its arguments into one line for the terminal's shell, where the "$" of an
  // inner class would start an expansion: such a name goes in single quotes.
  if (!IsPlainComponentName(name)) return Fail(kErrActivityName);
  return channal::adb::StartAdb({"shell", "am", "start", "-n",
                                 name.find('$') == std::string::npos ? name : "'" + name + "'"});
}

}  // namespace mw::pmr3::connect::handler
