#pragma once
// The progress reporter of the file methods: each report is a "3|..." frame on the
// request's own connection, and the work waits for the page's answer (go on or cancel).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/progress.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::kit {

// Body of a progress frame. Counts of 2 GiB and more are written as they are.
struct progressInfoReq {
  int64_t allLength = 0;
  int64_t currentLength = 0;
  MW_JSON(progressInfoReq, MW_F(allLength), MW_F(currentLength))
};

// The page's answer; an absent key goes on.
struct progressInfoAct {
  bool cancel = false;
  MW_JSON(progressInfoAct, MW_F(cancel))
};

inline constexpr const char* kUserCancel = "用户取消操作";
inline constexpr const char* kProgressTimedOut = "等待进度回应超时";

// The longest wait for the page's answer to one progress frame (past it the method ends
// with kProgressTimedOut) and the clock of the reports are the environment's; a call
// without one has the defaults.
class WebsocketProgress : public common::Progress {
 public:
  // errorQueue: OnError hands its error to a pending answer read (the file methods).
  WebsocketProgress(const RequestContext& ctx, bool errorQueue, SecondsClock clock = {});

  Status OnEnd() override;
  void OnError(const Error& err) override;
  Status OnProgress(int64_t current) override;
  Status OnStart(int64_t total) override;

  // The running count as the streaming functions report it.
  auto Report() {
    return [this](int64_t current) { return OnProgress(current); };
  }

 private:
  Status Send(int64_t current);
  Status ReadAnswer();
  std::optional<Error> PopError();

  RequestContext ctx_;
  SecondsClock clock_;
  int64_t total_ = 0;
  int64_t lastSecond_ = 0;
  bool hasQueue_;
  std::mutex mu_;
  std::deque<Error> errors_;
};

// Measures the file (it is left at offset 0), then reports the start.
Result<std::unique_ptr<WebsocketProgress>> StartProgressFile(const RequestContext& ctx,
                                                             std::istream& file,
                                                             SecondsClock clock = {});
// Reports the start of work of this total (-1 when unknown).
Result<std::unique_ptr<WebsocketProgress>> StartProgress(const RequestContext& ctx, int64_t total,
                                                         SecondsClock clock = {});

}  // namespace mw::ws::handler::kit
