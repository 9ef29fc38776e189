#include "mwservice/common/ui/common_dialog.h"

#include <mutex>

namespace mw::common::ui {

namespace {
std::mutex dialogMu;
std::shared_ptr<CommonDialog> currentDialog;
}  // namespace

std::string JoinNameList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ';';
    if (names[i].empty()) {
      out += ' ';
      continue;
    }
    for (char c : names[i]) {
      if (c == ';') {
        out += "\xEF\xBC\x9B";  // U+FF1B FULLWIDTH SEMICOLON
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::shared_ptr<CommonDialog> CurrentDialog() {
  std::lock_guard lock(dialogMu);
  return currentDialog;
}

void SetCurrentDialog(std::shared_ptr<CommonDialog> dialog) {
  std::lock_guard lock(dialogMu);
  currentDialog = std::move(dialog);
}

}  // namespace mw::common::ui
