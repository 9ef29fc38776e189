#pragma once
// Screen sharing to the terminal's "screen_share" channel: a sending task writes frames of the
// first display back to back while a receiving task reads the terminal's requests on the same
// connection, the share's own (OpCode 10: the next frame in high quality; -1: the share ends).
// The image type and the quality are the process's, as the terminal app sees one share at a
// time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mwservice/common/task_group.h"
#include "mwservice/pmr3/connect/handler/commands.h"
#include "mwservice/pmr3/connect/handler/screen_capture.h"

namespace mw::pmr3::connect::handler {

inline constexpr int kShareQuality = 40;
// Asked for by the terminal (OpCode 10) and taken by exactly one frame.
inline constexpr int kShareHighQuality = 70;

// A frame: the JSON is the bare byte count of the image that follows.
class ScreenShareFrame : public channal::RequestMessage {
 public:
  explicit ScreenShareFrame(std::string image);
  Result<std::string> GetContent() override { return std::to_string(size_); }
  Result<std::vector<SourcePtr>> GetAttachFiles() override { return std::vector{image_}; }

 private:
  size_t size_;
  SourcePtr image_;
};

// The high-quality frame: {"OpCode":11,"Length":n} and the image.
struct ScreenShareHighQualityRequest : Request<ScreenShareHighQualityRequest> {
  int32_t Length = 0;
  SourcePtr ImageReader;
  MW_JSON(ScreenShareHighQualityRequest, MW_F(OpCode), MW_F(Length))
  Result<std::vector<SourcePtr>> GetAttachFiles() override { return std::vector{ImageReader}; }
};

// What the terminal sends back on the share: only the common reply fields count.
struct ScreenShareResponse : Response<ScreenShareResponse> {
  MW_PMR3_RESPONSE(ScreenShareResponse)
};

// One share's cancellation: seen before every frame and every read, and the end of the pause
// after a failed read.
class ShareCancel {
 public:
  void Cancel();
  bool Cancelled() const;
  // Waits for d; false when cancelled, at once or during the wait.
  bool Pause(std::chrono::milliseconds d);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

// One share: its cancellation, the connection of its own that it writes and reads, and its
// two tasks.
class ShareRun {
 public:
  ShareCancel cancel;
  std::shared_ptr<channal::Stream> stream;
  void TaskEnded();
  // Until both tasks have ended.
  void WaitTasks();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int tasks_ = 2;
};

// What a connect handler keeps of its shares.
struct ScreenShareState {
  // Held through a start and a stop: a start ends the running share, tasks included, before
  // it opens the next one. The tasks never take it.
  std::mutex startMu;
  std::mutex mu;  // guards current
  std::shared_ptr<ShareRun> current;
  std::mutex capturerMu;
  std::shared_ptr<ScreenCapturer> capturer;  // none: the X display's, made on first use
  common::TaskGroup tasks;
  // The settings the sending task reads pmr3Config.json into, kept from one share to the
  // next: the image type ("jpeg" at first) and the quality (40 at first; 70 asks for one
  // high-quality frame, which the receiving task raises it to).
  std::mutex settingsMu;
  std::string imageType = "jpeg";  // guarded by settingsMu
  std::atomic<int> quality{kShareQuality};
};

}  // namespace mw::pmr3::connect::handler
