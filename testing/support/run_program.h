#pragma once
// Runs a program written apart (a client in another language, a command-line tool) from an
// argument vector with its input closed, and collects what it writes to either output.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace mw::testing::support {

struct Ran {
  bool ok = false;     // started, and ended with exit code 0 within the limit
  std::string output;  // standard output and error as they came; the start's error
  std::string end;     // how it ended when not well ("exit status 1", "timeout")
};

inline Ran RunProgram(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  ::platform::ProcessSpec spec;
  spec.program = argv.front();
  spec.argv = std::move(argv);
  spec.closeStdin = true;
  auto out = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  auto sink = [out, mu](std::string_view s) {
    std::lock_guard lock(*mu);
    out->append(s);
    return true;
  };
  spec.stdoutSink.onData = sink;
  spec.stderrSink.onData = sink;
  auto p = ::platform::Process::Start(spec);
  if (!p) return {false, p.error(), "not started"};
  auto ended = (*p)->Wait(limit);
  std::lock_guard lock(*mu);
  return {ended.has_value(), *out, ended ? "" : ended.error()};
}

}  // namespace mw::testing::support
