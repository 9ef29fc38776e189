#include "mwservice/common/ui/common_dialog.h"

#include <mutex>

namespace mw::common::ui {

namespace {
std::mutex dialogMu;
std::shared_ptr<CommonDialog> currentDialog;
}  // namespace

std::shared_ptr<CommonDialog> CurrentDialog() {
  std::lock_guard lock(dialogMu);
  return currentDialog;
}

void SetCurrentDialog(std::shared_ptr<CommonDialog> dialog) {
  std::lock_guard lock(dialogMu);
  currentDialog = std::move(dialog);
}

}  // namespace mw::common::ui
