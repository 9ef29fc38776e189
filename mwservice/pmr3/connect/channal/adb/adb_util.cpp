#include "mwservice/pmr3/connect/channal/adb/adb_util.h"

#include <time.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "mwservice/common/command.h"
#include "mwservice/pmr3/config/log.h"
#include "platform/executable.h"
#include "platform/folders.h"

namespace mw::pmr3::connect::channal::adb {
namespace {

constexpr const char* kStopped = "adb: 服务已停止";

// The children started without waiting, so that none is left behind at the stop.
struct Children {
  std::mutex mu;
  bool stopped = false;
  std::vector<std::unique_ptr<common::Process>> running;

  void ReapLocked() {
    std::erase_if(running, [](const auto& p) { return p->Exited(); });
  }
};

Children& Kids() {
  static Children c;
  return c;
}

struct Launch {
  std::string program;
  common::CommandOptions options;
};

Result<Launch> Prepare() {
  MW_TRY_ASSIGN(auto where, FindAdb());
  Launch l;
  l.program = where.path;
  l.options.HideWindow = true;
  l.options.Attach = true;
  l.options.Name = "adb";
  config::LogInfo("AdbUtil", "adb path = " + where.path);
  if (where.found) {
    auto dir = platform::ExecutableDir();
    if (!dir) return Fail(dir.error());
    std::string edit = "+LD_LIBRARY_PATH=" + platform::JoinPath(*dir, "pmr3/adb");
    config::LogInfo("AdbUtil", "adb env = " + edit);
    l.options.Env.push_back(std::move(edit));
  }
  return l;
}

std::string Tcp(int32_t port) { return "tcp:" + std::to_string(port); }

// "tcp:<decimal>" in any letter case of "tcp".
bool ParsePort(std::string_view piece, int32_t& port) {
  size_t colon = piece.find(':');
  if (colon == std::string_view::npos || piece.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view kind = piece.substr(0, colon), num = piece.substr(colon + 1);
  if (kind.size() != 3 || (kind[0] | 0x20) != 't' || (kind[1] | 0x20) != 'c' ||
      (kind[2] | 0x20) != 'p') {
    return false;
  }
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), port);
  return ec == std::errc() && end == num.data() + num.size() && !num.empty();
}

}  // namespace

Result<AdbPath> FindAdb() {
  auto dir = platform::ExecutableDir();
  if (!dir) return Fail(dir.error());
  for (const char* rel : {"../seal/ZavroSeal/adb/adb", "adb/adb", "pmr3/adb/adb"}) {
    std::string p = platform::JoinPath(*dir, rel);
    if (platform::PathExists(p)) return AdbPath{p, true};
  }
  return AdbPath{"adb", false};
}

Status StartAdb(const std::vector<std::string>& args) {
  MW_TRY_ASSIGN(auto launch, Prepare());
  auto& kids = Kids();
  // Under the lock, so that the stop either sees this child or refuses it.
  std::lock_guard lock(kids.mu);
  if (kids.stopped) return Fail(kStopped);
  kids.ReapLocked();
  MW_TRY_ASSIGN(auto proc, common::StartCommand(launch.program, launch.options, args));
  kids.running.push_back(std::move(proc));
  return {};
}

Result<std::string> StartAdbAndWait(const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  MW_TRY_ASSIGN(auto launch, Prepare());
  auto out = std::make_shared<std::string>();
  launch.options.StdOut = [out](std::string_view chunk) -> Status {
    out->append(chunk);
    return {};
  };
  {
    std::lock_guard lock(Kids().mu);
    if (Kids().stopped) return Fail(kStopped);
  }
  MW_TRY_ASSIGN(auto proc, common::StartCommand(launch.program, launch.options, args));
  if (auto st = proc->Wait(limit); !st) {
    // A run past the limit is ended here; the handle's end would kill it too.
    if (!proc->Exited()) (void)proc->Kill();
    return Fail("adb " + (args.empty() ? std::string() : args[0]) + ": " + st.error());
  }
  return std::move(*out);
}

Status StartAdbForward(int32_t localPort, int32_t remotePort) {
  return StartAdb({"forward", Tcp(localPort), Tcp(remotePort)});
}

Status AddReverse(int32_t remotePort, int32_t localPort) {
  return StartAdb({"reverse", Tcp(remotePort), Tcp(localPort)});
}

Status SetTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d.%H%M%S", &tm);
  return StartAdb({"shell", "date", "-s", buf});
}

std::vector<std::pair<int32_t, int32_t>> ParsePortList(std::string_view output) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  while (!output.empty()) {
    size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    constexpr std::string_view kTrim = " \t\r\n";
    size_t b = line.find_first_not_of(kTrim);
    if (b == std::string_view::npos) continue;
    line = line.substr(b, line.find_last_not_of(kTrim) - b + 1);
    std::vector<std::string_view> pieces;
    for (size_t pos = 0;;) {
      size_t sp = line.find(' ', pos);
      pieces.push_back(line.substr(pos, sp == std::string_view::npos ? sp : sp - pos));
      if (sp == std::string_view::npos) break;
      pos = sp + 1;
    }
    int32_t first = 0, second = 0;
    if (pieces.size() == 3 && ParsePort(pieces[1], first) && ParsePort(pieces[2], second)) {
      rows.emplace_back(first, second);
    }
  }
  return rows;
}

Result<std::vector<ForwardMap>> ListForward() {
  MW_TRY_ASSIGN(auto out, StartAdbAndWait({"forward", "--list"}));
  std::vector<ForwardMap> rows;
  for (auto [local, remote] : ParsePortList(out)) rows.push_back({local, remote});
  return rows;
}

Result<std::vector<ReverseMap>> ListReverse() {
  MW_TRY_ASSIGN(auto out, StartAdbAndWait({"reverse", "--list"}));
  std::vector<ReverseMap> rows;
  for (auto [remote, local] : ParsePortList(out)) rows.push_back({remote, local});
  return rows;
}

Status AdbAddForwardIfNotExist(int32_t localPort, int32_t remotePort) {
  if (auto list = ListForward()) {
    for (const auto& row : *list) {
      if (row.LocalPort == localPort && row.RemotePort == remotePort) {
        config::LogInfo("AdbUtil", "forward local=" + std::to_string(localPort) + " remote:" +
                                       std::to_string(remotePort) + "  exist, not need add");
        return {};
      }
    }
  }
  MW_TRY(StartAdbForward(localPort, remotePort));
  config::LogInfo("AdbUtil", "run adb forward local=" + std::to_string(localPort) +
                                 ", remote=" + std::to_string(remotePort) + " success");
  return {};
}

namespace {

void EndChildren(bool stop) {
  auto& kids = Kids();
  std::vector<std::unique_ptr<common::Process>> left;
  {
    std::lock_guard lock(kids.mu);
    if (stop) kids.stopped = true;
    left.swap(kids.running);
  }
  for (auto& p : left) {
    if (!p->Exited()) (void)p->Kill();
  }
}

}  // namespace

void KillAdbChildren() { EndChildren(false); }
void StopAdbChildren() { EndChildren(true); }

size_t AdbChildrenRunning() {
  auto& kids = Kids();
  std::lock_guard lock(kids.mu);
  kids.ReapLocked();
  return kids.running.size();
}

void ResetAdbForTesting() {
  auto& kids = Kids();
  std::lock_guard lock(kids.mu);
  kids.stopped = false;
}

}  // namespace mw::pmr3::connect::channal::adb
