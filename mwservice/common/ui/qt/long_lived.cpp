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
  CloseDialog(registry, id);
  auto started = RunUiNoWait(requestJson);
  if (!started) return Fail(started.error());
  started->UpdateVqeQrCodeCallBack = extra.UpdateVqeQrCodeCallBack;
  started->RefreshCertListCallBack = extra.RefreshCertListCallBack;
  started->GetPasswordParamCallBack = extra.GetPasswordParamCallBack;
  const auto process = started->Process;
  const auto closed = started->ClosedByService;
  const std::string reqFile = started->ReqFile;
  const std::string respFile = started->RespFile;
  {
    std::lock_guard lock(registry.mu);
    registry.open[id] = std::move(*started);
  }
  auto exit = process->Wait();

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
  if (!read) return Fail(read.error());
  if (!end.response && !exit && !closed->load()) return Fail(exit.error());
  return end;
}

}  // namespace mw::common::ui::qt
