#include "mwservice/common/ui/qt/long_lived.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mw::common::ui::qt {
namespace {

// Ends a dialog taken out of its registry: the host is killed (and reaped) first, so that
// no host writes into a file after it was removed.
void EndDialog(RunUiInfo info) {
  info.ClosedByService->store(true);
  if (info.Process) (void)info.Process->Kill();
  RemoveDialogFile(info.ReqFile);
  RemoveDialogFile(info.RespFile);
}

bool FileExists(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void CloseDialog(DialogRegistry& registry, const std::string& id) {
  std::optional<RunUiInfo> old;
  {
    std::lock_guard lock(registry.mu);
    auto it = registry.open.find(id);
    if (it == registry.open.end()) return;
    old = std::move(it->second);
    registry.open.erase(it);
  }
  EndDialog(std::move(*old));
}

Result<DialogEnd> RunLongLived(DialogRegistry& registry, const std::string& id,
                               std::string_view requestJson, const RunUiInfo& extra) {
  // The entry goes in before the host starts, so that the host's first request over the
  // callback link finds its dialog; the host is filled in once it runs.
  RunUiInfo entry;
  entry.UpdateVqeQrCodeCallBack = extra.UpdateVqeQrCodeCallBack;
  entry.RefreshCertListCallBack = extra.RefreshCertListCallBack;
  entry.GetPasswordParamCallBack = extra.GetPasswordParamCallBack;
  const auto closed = entry.ClosedByService;
  CloseDialog(registry, id);
  {
    std::lock_guard lock(registry.mu);
    registry.open[id] = entry;
  }
  // Whether the entry is still this dialog's (not closed or replaced meanwhile).
  auto ours = [&](const std::map<std::string, RunUiInfo>::iterator& it) {
    return it != registry.open.end() && it->second.ClosedByService == closed;
  };

  auto started = RunUiNoWait(requestJson);
  if (!started) {
    std::lock_guard lock(registry.mu);
    if (auto it = registry.open.find(id); ours(it)) registry.open.erase(it);
    return Fail(started.error());
  }
  const auto process = started->Process;
  const std::string reqFile = started->ReqFile;
  const std::string respFile = started->RespFile;
  bool stillOpen = false;
  {
    std::lock_guard lock(registry.mu);
    if (auto it = registry.open.find(id); ours(it)) {
      it->second.Process = process;
      it->second.ReqFile = reqFile;
      it->second.RespFile = respFile;
      stillOpen = true;
    }
  }
  if (!stillOpen) {
    // Closed while its host was starting.
    (void)process->Kill();
    RemoveDialogFile(reqFile);
    RemoveDialogFile(respFile);
    return DialogEnd{};
  }
  auto exit = process->Wait();
  {
    // The entry stays until it is closed or replaced, but the ended host's threads go now,
    // and a later close must not remove files of the same names made since.
    std::lock_guard lock(registry.mu);
    if (auto it = registry.open.find(id); ours(it)) {
      it->second.Process.reset();
      it->second.ReqFile.clear();
      it->second.RespFile.clear();
    }
  }

  DialogEnd end;
  Status read;
  if (FileExists(respFile)) {
    auto text = ReadDialogFile(respFile);
    if (text) {
      end.response = std::move(*text);
    } else {
      read = Fail(text.error());
    }
  }
  RemoveDialogFile(reqFile);
  RemoveDialogFile(respFile);
  MW_TRY(read);
  if (!end.response && !exit && !closed->load()) return Fail(exit.error());
  return end;
}

}  // namespace mw::common::ui::qt
