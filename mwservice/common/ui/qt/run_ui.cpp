#include "mwservice/common/ui/qt/run_ui.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/log.h"
#include "mwservice/common/monitor_log.h"
#include "platform/executable.h"
#include "platform/private_folder.h"

namespace mw::common::ui::qt {
namespace {

static_assert(kPageGoneAnswer.find(std::string_view(common::kCancelled)) != std::string_view::npos);

namespace fs = std::filesystem;

std::mutex pathMu;
std::string dialogHostPath;
std::once_flag installOnce;

constexpr const char* kHostBelowRoot = "ui/dialoghost";

constexpr const char* kDialogFolder = "zavro-mw";
constexpr const char* kDialogLock = "service.lock";

// A new file "<prefix><n>.json" in the private dialog folder.
Result<std::pair<std::string, int>> CreateDialogFile(const char* prefix) {
  MW_TRY_ASSIGN(auto&& dir, DialogFolder());
  MW_TRY_ASSIGN(auto&& file, platform::CreatePrivateFile(dir, prefix, ".json"));
  return file;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("write: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> ReadAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      explicit_bzero(buf, sizeof buf);
      WipeString(out);
      return Fail("read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  ::close(fd);
  return out;
}

// Removes the file when the scope ends, on every path.
struct FileGuard {
  std::string path;
  ~FileGuard() {
    if (!path.empty()) RemoveDialogFile(path);
  }
};

// The host started on the two files.
Result<std::unique_ptr<Process>> StartHost(const std::string& req, const std::string& resp) {
  const std::string host = DialogHostPath();
  monitor::LogInfo("RunUi", host, req, resp);
  CommandOptions options;
  options.Attach = true;
  return StartCommand(host, options, {req, resp});
}

}  // namespace

void installQtUi() {
  std::call_once(installOnce, [] {
    auto dir = platform::ExecutableDir();
    if (!dir) return;
    std::lock_guard lock(pathMu);
    dialogHostPath = (fs::path(*dir) / kHostBelowRoot).string();
  });
}

void SetUiRoot(const std::string& uiRoot) {
  if (uiRoot.empty()) return;
  std::lock_guard lock(pathMu);
  dialogHostPath = (fs::path(uiRoot) / kHostBelowRoot).string();
}

std::string DialogHostPath() {
  std::lock_guard lock(pathMu);
  return dialogHostPath;
}

void SetDialogHostPathForTesting(const std::string& path) {
  std::lock_guard lock(pathMu);
  dialogHostPath = path;
}

std::string IndentJson(std::string_view in) {
  std::string out;
  int depth = 0;
  bool inString = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(in[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out.push_back(in[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void RemoveDialogFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

Result<std::string> DialogFolder() {
  MW_TRY_ASSIGN(auto&& dir, platform::PrivateFolder(kDialogFolder));
  return dir;
}

void SweepDialogFiles() {
  auto dir = DialogFolder();
  if (!dir) {
    common::LogError("RunUi", dir.error());
    return;
  }
  // Every running service holds a shared lock on the folder's lock file for as long as it
  // runs. The files are an earlier run's only when no other service holds it: then the
  // exclusive lock is had, the files go, and the lock becomes this service's shared one. A
  // service that comes while another runs takes its share too, so that no later service
  // sweeps either one's files away.
  static std::mutex mu;
  static std::string heldDir;
  static int lockFd = -1;
  std::lock_guard guard(mu);
  if (lockFd >= 0 && heldDir == *dir) return;
  if (lockFd >= 0) ::close(lockFd);  // another folder (tests): its share goes
  heldDir = *dir;
  const std::string lock = *dir + "/" + kDialogLock;
  lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    common::LogError("RunUi", lock + ": " + std::strerror(errno));
    return;
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    LogInfo("RunUi", "another service uses " + *dir + "; its dialog files stay");
  } else if (int n = platform::RemoveFilesWithPrefix(*dir, "mui-"); n > 0) {
    LogInfo("RunUi", "removed " + std::to_string(n) + " dialog files left by an earlier run");
  }
  // Waits only while another service that is starting sweeps: none has files of its own then.
  while (::flock(lockFd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

Result<std::string> ReadDialogFile(const std::string& path) { return ReadAll(path); }

Result<std::string> writeResp(std::string_view requestJson) {
  MW_TRY_ASSIGN(auto&& file, CreateDialogFile("mui-req-"));
  auto [path, fd] = file;
  auto st = WriteAll(fd, IndentJson(requestJson));
  ::close(fd);
  if (!st) {
    RemoveDialogFile(path);
    return Fail(st.error());
  }
  return path;
}

Result<std::string> RunUiText(std::string_view requestJson) {
  MW_TRY_ASSIGN(auto&& req, writeResp(requestJson));
  FileGuard reqGuard{req};
  if (log::DebugEnabled()) LogDebug("RunUi", "run request " + log::Mask(requestJson));

  MW_TRY_ASSIGN(auto&& resp, CreateDialogFile("mui-resp-"));
  ::close(resp.second);
  FileGuard respGuard{resp.first};

  auto page = CurrentCancel();
  if (page && page->Cancelled()) return std::string(kPageGoneAnswer);
  MW_TRY_ASSIGN(auto&& started, StartHost(req, resp.first));
  std::shared_ptr<Process> proc = std::move(started);
  // The page that asked has gone: its dialog ends and the call is answered as a cancel.
  CancelHook onPageEnd(page, [proc] { (void)proc->Kill(); });
  auto exit = proc->Wait();
  if (page && page->Cancelled()) {
    LogInfo("RunUi", "the page closed, its dialog ended: " + req);
    return std::string(kPageGoneAnswer);
  }
  // "exit status N" (0 to 255) or "signal: killed"; the response is not read then.
  MW_TRY(exit);
  return ReadAll(resp.first);
}

Result<RunUiInfo> RunUiNoWait(std::string_view requestJson) {
  MW_TRY_ASSIGN(auto&& req, writeResp(requestJson));
  auto resp = CreateDialogFile("mui-resp-");
  if (!resp) {
    RemoveDialogFile(req);
    return Fail(resp.error());
  }
  ::close(resp->second);
  // The host creates the response file when it answers; until then the path names none. The
  // file made the name unique and goes before the host starts: a host that answers at once
  // would otherwise have its answer removed.
  RemoveDialogFile(resp->first);
  auto proc = StartHost(req, resp->first);
  if (!proc) {
    RemoveDialogFile(req);
    return Fail(proc.error());
  }
  RunUiInfo info;
  info.Process = std::move(*proc);
  info.ReqFile = req;
  info.RespFile = resp->first;
  return info;
}

}  // namespace mw::common::ui::qt
