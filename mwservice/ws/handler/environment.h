#pragma once
// What the methods of the websocket services take from the process instead of from globals.
// Start-up builds one in its order and hands it to the service loops, whose every call's
// RequestContext points to it; a test builds one for each case. Each method family keeps
// its own part, so that this header names no module above the handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "mwservice/common/error.h"
#include "mwservice/ws/rfc6455.h"

namespace mw::middleware {
struct Env;
}
namespace mw::seal::context {
struct Env;
}
namespace mw::pmr3::connect::detect {
class Terminal;
}

namespace mw::ws::handler {

namespace mwapi {
struct MwEnv;
}
namespace webpdf {
class WebPdfEnv;
}
namespace p11 {
struct P11Env;
}
namespace webseal {
class WebSealEnv;
}

// Whole seconds since 1970-01-01 UTC; tests put a clock of their own in its place.
using SecondsClock = std::function<int64_t()>;
int64_t WallSeconds();

// The longest wait for the page's answer to one progress frame when the configuration
// names none.
inline constexpr std::chrono::seconds kDefaultProgressTimeout{120};

// What the whole-file reads of all calls hold in memory at once, bounded: a call that would
// pass the bound fails at once instead of waiting for the others.
inline constexpr uint64_t kDefaultWholeFileReads = 512ull << 20;
class ReadBudget : public std::enable_shared_from_this<ReadBudget> {
 public:
  explicit ReadBudget(uint64_t limit) : limit_(limit) {}

  // A part of the budget, given back when it goes.
  class Share {
   public:
    Share() = default;
    Share(Share&& o) noexcept : budget_(std::move(o.budget_)), bytes_(std::exchange(o.bytes_, 0)) {}
    Share& operator=(Share&& o) noexcept {
      if (this != &o) {
        Release();
        budget_ = std::move(o.budget_);
        bytes_ = std::exchange(o.bytes_, 0);
      }
      return *this;
    }
    ~Share() { Release(); }

   private:
    friend class ReadBudget;
    Share(std::shared_ptr<ReadBudget> b, uint64_t bytes) : budget_(std::move(b)), bytes_(bytes) {}
    void Release() {
      if (budget_) budget_->held_.fetch_sub(bytes_);
      budget_.reset();
      bytes_ = 0;
    }
    std::shared_ptr<ReadBudget> budget_;
    uint64_t bytes_ = 0;
  };

  // The bytes taken from the budget, or the plain error of a read that would pass it.
  Result<Share> Take(uint64_t bytes);
  uint64_t Held() const { return held_.load(); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
};

struct Environment {
  // Past it a file method ends with its time-out error.
  std::chrono::milliseconds progressTimeout{kDefaultProgressTimeout};
  // The clock of the progress reports: one report a second at most.
  SecondsClock clock = WallSeconds;
  // The longest frame a page may send: a file that no frame could carry is not read whole.
  uint64_t maxMessageSize = ws::kDefaultMaxMessageSize;
  // What files read whole (ReadFile's replies, inputs read whole) hold at once.
  std::shared_ptr<ReadBudget> fileReads = std::make_shared<ReadBudget>(kDefaultWholeFileReads);
  // The mw methods' caches and settings (mwservice/ws/handler/mwapi/mw_env.h).
  std::shared_ptr<mwapi::MwEnv> mw;
  // The web-PDF methods' context and selected seal (mwservice/ws/handler/webpdf/webpdf_env.h).
  std::shared_ptr<webpdf::WebPdfEnv> webpdf;
  // The p11 methods' settings and shared pieces (mwservice/ws/handler/p11/p11_env.h).
  std::shared_ptr<p11::P11Env> p11;
  // The web-seal methods' settings and the state they keep between calls
  // (mwservice/ws/handler/webseal/webseal_env.h); none where no web-seal service runs.
  std::shared_ptr<webseal::WebSealEnv> webseal;
  // The key middleware's hooks, policies and switches (mwservice/middleware/env.h).
  std::shared_ptr<::mw::middleware::Env> middleware;
  // The seal sources' hooks and policies and the seal manager, built on its first use
  // (mwservice/seal/context/seal_env.h); none where no seal method runs.
  std::shared_ptr<::mw::seal::context::Env> seal;
  // The signing-terminal client's handler, detector and offer to the terminal, for the
  // "/pmr3" and connectCom methods (mwservice/pmr3/connect/detect/terminal.h).
  std::shared_ptr<::mw::pmr3::connect::detect::Terminal> pmr3;
};

}  // namespace mw::ws::handler
