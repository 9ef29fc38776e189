#pragma once
// What the methods of the websocket services take from the process instead of from globals.
// Start-up builds one in its order and hands it to the service loops, whose every call's
// RequestContext points to it; a test builds one for each case. Each method family keeps
// its own part, so that this header names no module above the handler.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "mwservice/ws/rfc6455.h"

namespace mw::middleware {
struct Env;
}

namespace mw::handler {

namespace mwapi {
struct MwEnv;
}
namespace webpdfapi {
class WebPdfEnv;
}
namespace p11 {
struct P11Env;
}

// Whole seconds since 1970-01-01 UTC; tests put a clock of their own in its place.
using SecondsClock = std::function<int64_t()>;
int64_t WallSeconds();

// The longest wait for the page's answer to one progress frame when the configuration
// names none.
inline constexpr std::chrono::seconds kDefaultProgressTimeout{120};

struct Environment {
  // Past it a file method ends with its time-out error.
  std::chrono::milliseconds progressTimeout{kDefaultProgressTimeout};
  // The clock of the progress reports: one report a second at most.
  SecondsClock clock = WallSeconds;
  // The longest frame a page may send: a file that no frame could carry is not read whole.
  uint64_t maxMessageSize = ws::kDefaultMaxMessageSize;
  // The mw methods' caches and settings (mwservice/ws/handler/mw/mw_env.h).
  std::shared_ptr<mwapi::MwEnv> mw;
  // The web-PDF methods' context and selected seal (mwservice/ws/handler/webpdf/webpdf_env.h).
  std::shared_ptr<webpdfapi::WebPdfEnv> webpdf;
  // The p11 methods' settings (mwservice/ws/handler/p11/p11_env.h); null: the defaults.
  std::shared_ptr<p11::P11Env> p11;
  // The key middleware's hooks, policies and switches (mwservice/middleware/env.h).
  std::shared_ptr<::mw::middleware::Env> middleware;
};

}  // namespace mw::handler
