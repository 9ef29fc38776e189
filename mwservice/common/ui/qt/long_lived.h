#pragma once
// Long-lived dialogs by id (notifications, the confirm dialogs of mobile signing): a new
// dialog under an id ends the one open there, and the operation that started a dialog waits
// for its host and reads the response the host may have written.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/ui/qt/run_ui.h"

namespace mw::common::ui::qt {

// The open dialogs of one kind. The lock is held only while an entry is stored, read or
// removed, never while a host starts or is waited for.
struct DialogRegistry {
  std::mutex mu;
  std::map<std::string, RunUiInfo> open;
};

// How a long-lived dialog ended.
struct DialogEnd {
  std::optional<std::string> response;  // the response file's text; none: no file
};

// Ends the dialog under id (none open: nothing happens) and removes its files.
void CloseDialog(DialogRegistry& registry, const std::string& id);

// Replaces the dialog under id by a new one with the request (callbacks taken from extra;
// registered before its host starts), waits for its host and reads its response. No response is
// fine when the dialog was closed or replaced, or when its host ended with 0; a host that ended
// otherwise by itself without answering fails with "exit status N" or the signal that ended it.
Result<DialogEnd> RunLongLived(DialogRegistry& registry, const std::string& id,
                               std::string_view requestJson, const RunUiInfo& extra = {});

}  // namespace mw::common::ui::qt
