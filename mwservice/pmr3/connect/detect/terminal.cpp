#include "mwservice/pmr3/connect/detect/terminal.h"

#include <utility>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"

namespace mw::pmr3::connect::detect {

Terminal::Terminal(TerminalOptions options)
    : ownHid_(options.hid
                  ? nullptr
                  : std::make_unique<channal::hid::HidConnector>(channal::hid::vx::ProcessHidVx())),
      hid_(options.hid ? *options.hid : *ownHid_),
      makeNotify_(std::move(options.makeNotify)),
      detectOptions_(std::move(options.detect)) {
  // The detector stops in the destructor, before the handler it asks goes.
  if (!detectOptions_.handler) detectOptions_.handler = [this] { return Handler(); };
}

Terminal::~Terminal() {
  StopDetect();
  StopScreenShare();
}

std::shared_ptr<const service::core::Pmr3Service> Terminal::Service() const {
  std::lock_guard lock(mu_);
  return service_;
}

void Terminal::SetService(std::shared_ptr<const service::core::Pmr3Service> service) {
  std::lock_guard lock(mu_);
  service_ = std::move(service);
}

std::shared_ptr<handler::ConnectHandler> Terminal::Handler() {
  std::lock_guard lock(handlerMu_);
  if (!handler_) {
    auto manager = handler::CreateChannalManager(hid_, [this] { return Service(); });
    if (!manager) config::LogError("GetDefaultChannalManager", manager.error());
    handler_ = std::make_shared<handler::ConnectHandler>(std::move(manager));
  }
  return handler_;
}

void Terminal::StopScreenShare() {
  std::shared_ptr<handler::ConnectHandler> handler;
  {
    std::lock_guard lock(handlerMu_);
    handler = handler_;
  }
  if (handler) handler->StopScreenShareTasks();
}

void Terminal::ReloadHandler() {
  std::shared_ptr<handler::ConnectHandler> old;
  {
    std::lock_guard lock(handlerMu_);
    old = std::move(handler_);
  }
  if (old) old->StopScreenShareTasks();
}

Result<std::shared_ptr<DeviceDetect>> Terminal::Detect() {
  std::lock_guard l(detectMu_);
  if (!detectMade_ && !detectStopped_) {
    detectMade_ = true;
    config::LogDebug("GetDefaultDeviceDetect", "create DeviceNotifyWrapper");
    std::shared_ptr<DeviceNotify> notify =
        makeNotify_ ? makeNotify_() : std::make_shared<DeviceNotifyWrapper>();
    auto detect = std::make_shared<DeviceDetect>(std::move(notify), detectOptions_);
    if (auto st = detect->Register(); !st) {
      config::LogError("DeviceDetect Register", st.error());
    } else {
      detect->RunWaitRoutine();
      config::LogDebug("GetDefaultDeviceDetect", "Register OK");
      detect_ = std::move(detect);
    }
  }
  if (!detect_) return Fail(kErrDetectInit);
  return detect_;
}

std::shared_ptr<DeviceDetect> Terminal::MarkDetectStopped() {
  std::lock_guard l(detectMu_);
  detectStopped_ = true;
  return detect_;
}

void Terminal::RequestStopDetect() {
  if (auto detect = MarkDetectStopped()) detect->RequestStop();
}

void Terminal::StopDetect() {
  if (auto detect = MarkDetectStopped()) detect->Stop();
}

std::shared_ptr<DeviceDetect> Terminal::InstallDetect(std::shared_ptr<DeviceDetect> detect) {
  std::lock_guard l(detectMu_);
  detectMade_ = true;
  detectStopped_ = false;
  return std::exchange(detect_, std::move(detect));
}

}  // namespace mw::pmr3::connect::detect
