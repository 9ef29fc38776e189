#pragma once
// Log lines of the websocket services: "websocket", a tag and values. The info logger
// carries every frame and reply, so it masks the secret members of every text value and
// shows at most its first 4 KiB.

#include <algorithm>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "mwservice/common/log.h"

namespace mw::ws {

// Info lines mask and cut every text value; debug lines (connection and dispatch traces,
// which hold no request content) carry no mark.
inline constexpr log::ModuleStyle kLogStyle{"websocket", "", log::ModuleValues::kJoinedMasked,
                                            log::ModuleValues::kJoined};
MW_MODULE_LOGGER(kLogStyle, LogInfo, LogDebug);
// LogError(step, err): "websocket [ERROR] <step> <error>".
MW_MODULE_ERROR_LOGGER(kLogStyle, LogError);

// "websocket <service> <what> <text>": the line of a frame or reply of a service loop. It is
// made from the text at once, so that the text may be handed on before the line is written.
// It is made in its thread's kept line buffer, as module lines are, and gives it back.
class FrameLine {
 public:
  // extra: member keys the line masks besides the secret ones (its method set's).
  FrameLine(std::string_view service, std::string_view what, std::string_view text,
            const log::MaskedKeys* extra = nullptr)
      : line_(log::detail::TakeKeptLine()) {
    line_.reserve(16 + service.size() + what.size() +
                  std::min(text.size(), log::kLogTextLimit + 32));
    line_ += "websocket ";
    line_ += service;
    line_.push_back(' ');
    line_ += what;
    line_.push_back(' ');
    if (extra) {
      log::AppendMaskCut(line_, text, log::kLogTextLimit, *extra);
    } else {
      log::AppendMaskCut(line_, text, log::kLogTextLimit);
    }
  }
  ~FrameLine() { log::detail::KeepLine(std::move(line_)); }
  FrameLine(const FrameLine&) = delete;
  FrameLine& operator=(const FrameLine&) = delete;

  const std::string& Text() const { return line_; }
  void Write(std::source_location loc = std::source_location::current()) const {
    log::Output(loc, line_);
  }

 private:
  std::string line_;
};

}  // namespace mw::ws
