#include "mwservice/pmr3/connect/handler/screen_share.h"

#include <atomic>
#include <mutex>

#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/pause.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"

namespace mw::pmr3::connect::handler {
namespace {

constexpr const char* kSend = "screenShareSendRoutine";
constexpr const char* kReceive = "screenShareReceiveRoutine";
constexpr int32_t kOpHighQuality = 11;
constexpr int32_t kOpChangeQuality = 10;
constexpr int32_t kOpEnd = -1;

ScreenShareHighQualityRequest HighQualityFrame(std::string image) {
  ScreenShareHighQualityRequest req;
  req.OpCode = kOpHighQuality;
  req.Length = static_cast<int32_t>(image.size());
  req.ImageReader = std::make_shared<channal::BufferSource>(std::move(image));
  return req;
}

}  // namespace

ScreenShareFrame::ScreenShareFrame(std::string image)
    : size_(image.size()), image_(std::make_shared<channal::BufferSource>(std::move(image))) {}

std::string ConnectHandler::ScreenShareImageType() {
  std::lock_guard lock(share_.settingsMu);
  return share_.imageType;
}

void ShareCancel::Cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool ShareCancel::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool ShareCancel::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return cancelled_; });
}

void ShareRun::TaskEnded() {
  {
    std::lock_guard lock(mu_);
    --tasks_;
  }
  cv_.notify_all();
}

void ShareRun::WaitTasks() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return tasks_ == 0; });
}

ConnectHandler::~ConnectHandler() { StopScreenShareTasks(); }

bool ConnectHandler::CanScreenShare() const { return !manager_ || manager_->channalType != "hid"; }

std::shared_ptr<ShareRun> ConnectHandler::CurrentShare() {
  std::lock_guard lock(share_.mu);
  return share_.current;
}

void ConnectHandler::EndCurrentShare() {
  std::shared_ptr<ShareRun> old;
  {
    std::lock_guard lock(share_.mu);
    old = std::move(share_.current);
  }
  if (!old) return;
  old->cancel.Cancel();
  // Wakes its reader and a write the terminal does not take.
  old->stream->Close();
  old->WaitTasks();
}

Status ConnectHandler::StartScreenShare() {
  if (!CanScreenShare()) return Fail(kErrHidUnsupported);
  std::lock_guard start(share_.startMu);
  // The older share is over before the new connection exists: nothing of it reads or writes
  // beside the new one.
  EndCurrentShare();
  MW_TRY_ASSIGN(auto stream, OpenStream(kScreenShare));
  auto run = std::make_shared<ShareRun>();
  run->stream = std::move(stream);
  {
    std::lock_guard lock(share_.mu);
    share_.current = run;
  }
  // However a task ends, the next start sees it ended.
  struct Ended {
    std::shared_ptr<ShareRun> run;
    ~Ended() { run->TaskEnded(); }
  };
  share_.tasks.Spawn([this, run] {
    Ended ended{run};
    ScreenShareSendRoutine(run);
  });
  share_.tasks.Spawn([this, run] {
    Ended ended{run};
    ScreenShareReceiveRoutine(run);
  });
  return {};
}

Status ConnectHandler::StopScreenShare() {
  std::lock_guard start(share_.startMu);
  EndCurrentShare();
  return Close(kScreenShare);
}

void ConnectHandler::StopOwnScreenShare(const std::shared_ptr<ShareRun>& run) {
  {
    std::lock_guard lock(share_.mu);
    if (share_.current != run) return;
    share_.current.reset();
  }
  run->cancel.Cancel();
  run->stream->Close();
}

void ConnectHandler::StopScreenShareTasks() {
  {
    std::lock_guard start(share_.startMu);
    EndCurrentShare();
  }
  share_.tasks.Wait();
}

size_t ConnectHandler::ScreenShareTasks() { return share_.tasks.Running(); }

void ConnectHandler::SetScreenCapturer(std::shared_ptr<ScreenCapturer> capturer) {
  std::lock_guard lock(share_.capturerMu);
  share_.capturer = std::move(capturer);
}

Status ConnectHandler::WriteFrame(const std::shared_ptr<ShareRun>& run,
                                  channal::RequestMessage& frame) {
  if (run) return run->stream->WriteMessage(frame);
  return WriteRequest(kScreenShare, frame);
}

Status ConnectHandler::SendScreenShare(std::string image) {
  ScreenShareFrame frame(std::move(image));
  return WriteFrame(CurrentShare(), frame);
}

Status ConnectHandler::SendScreenShareHighQualityShot(std::string image) {
  auto req = HighQualityFrame(std::move(image));
  return WriteFrame(CurrentShare(), req);
}

void ConnectHandler::ScreenShareSendRoutine(const std::shared_ptr<ShareRun>& run) {
  ShareCancel* cancel = &run->cancel;
  auto cfg = config::LoadConfig();
  if (!cfg) return;
  auto& settings = share_;
  if (cfg->connect && cfg->connect->screenShare) {
    const auto& configured = *cfg->connect->screenShare;
    if (!configured.imageType.empty()) {
      std::lock_guard lock(settings.settingsMu);
      settings.imageType = configured.imageType;
    }
    if (configured.quality != 0) settings.quality.store(configured.quality);
  }
  std::shared_ptr<ScreenCapturer> capturer;
  {
    std::lock_guard lock(share_.capturerMu);
    if (!share_.capturer) share_.capturer = MakeX11Capturer();
    capturer = share_.capturer;
  }
  auto fail = [&](const char* where, const Error& e) {
    // A write cut by the stop's close is the stop's doing, not a failure.
    if (cancel->Cancelled()) {
      config::LogDebug(kSend, "exit routine");
      return;
    }
    config::LogError(where, e);
    config::LogDebug(kSend, "sendScreenShareOnce error:", e.What());
    StopOwnScreenShare(run);
  };
  auto rect = capturer->Bounds(0);
  if (!rect) return fail("sendScreenShareOnce screenShot", rect.error());
  config::LogDebug(kSend, "rect:", RectText(*rect));

  while (!cancel->Cancelled()) {
    const int quality = settings.quality.load();
    const std::string type = ScreenShareImageType();
    if (quality == kShareHighQuality) {
      config::LogDebug(kSend, "sendScreenShareOnce high quality");
      auto shot = ScreenShot(*capturer, *rect, type, kShareHighQuality);
      if (!shot) return fail("sendScreenShareOnce screenShot", shot.error());
      if (cancel->Cancelled()) break;
      auto req = HighQualityFrame(std::move(*shot));
      if (auto st = WriteFrame(run, req); !st)
        return fail("sendScreenShareOnce SendScreenShare", st.error());
      // Back to the common quality, unless a new share has set its own meanwhile.
      int asked = kShareHighQuality;
      settings.quality.compare_exchange_strong(asked, kShareQuality);
      continue;
    }
    config::LogDebug(kSend, "sendScreenShareOnce common");
    auto shot = ScreenShot(*capturer, *rect, type, quality);
    if (!shot) return fail("sendScreenShareOnce screenShot", shot.error());
    // A stop or a newer share while the picture was taken: nothing more goes out.
    if (cancel->Cancelled()) break;
    // The terminal asked for high quality while this one was taken: that one goes next.
    if (settings.quality.load() == kShareHighQuality) continue;
    ScreenShareFrame frame(std::move(*shot));
    if (auto st = WriteFrame(run, frame); !st)
      return fail("sendScreenShareOnce SendScreenShare", st.error());
  }
  config::LogDebug(kSend, "exit routine");
}

void ConnectHandler::ScreenShareReceiveRoutine(const std::shared_ptr<ShareRun>& run) {
  ShareCancel* cancel = &run->cancel;
  while (!cancel->Cancelled()) {
    ScreenShareResponse resp;
    if (auto st = run->stream->ReadMessage(resp); !st) {
      config::LogDebug(kReceive, "exit routine with error:", st.error().What());
      // The service is stopping: nothing to wait for.
      if (channal::LinkPausesStopped()) break;
      cancel->Pause(screenShareReadPause);
      continue;
    }
    if (resp.OpCode == kOpEnd) {
      config::LogDebug(kReceive, "exit routine with opcode=-1");
      StopOwnScreenShare(run);
      return;
    }
    if (resp.OpCode == kOpChangeQuality) {
      config::LogDebug(kReceive, "opcode=10 change quality");
      share_.quality.store(kShareHighQuality);
    }
  }
  config::LogDebug(kReceive, "exit routine");
}

}  // namespace mw::pmr3::connect::handler
