#pragma once
// Runs the dialog host once per dialog: a request file, the host started with the request
// and response paths as its two arguments, and the response file read back when it ends.
// Both files lie in the user's private dialog folder (only the user may enter it; checked on
// every use) under fresh random names, and are readable by the user only: a response may
// carry a PIN.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "mwservice/common/command.h"
#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/log.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/common/ui/secret.h"

namespace mw::common::ui::qt {

// One started long-lived dialog.
struct RunUiInfo {
  std::shared_ptr<common::Process> Process;
  std::string ReqFile;
  std::string RespFile;
  // Set before the service ends the host (close or replacement): a host that ends then
  // without an answer did not fail.
  std::shared_ptr<std::atomic<bool>> ClosedByService = std::make_shared<std::atomic<bool>>(false);
  UpdateVqeQrCode UpdateVqeQrCodeCallBack{};
  RefreshCertList RefreshCertListCallBack{};
  GetPasswordParam GetPasswordParamCallBack{};
};

// Sets the host's path to "ui/dialoghost" beside the executable, once per process; when the
// executable's path is unknown the path stays empty and every dialog fails to start.
void installQtUi();
// With a uiRoot (command line), the host is "ui/dialoghost" below it instead.
void SetUiRoot(const std::string& uiRoot);
std::string DialogHostPath();
void SetDialogHostPathForTesting(const std::string& path);

// The request as the host reads it: one member per line, two blanks of indentation, a blank
// after each colon, no line end after the closing brace.
std::string IndentJson(std::string_view compact);

// Writes the request (compact JSON) to a new request file; its full path.
Result<std::string> writeResp(std::string_view requestJson);

// What a dialog answers when the page whose call it serves has gone: the cancel of the PIN
// dialogs, which every waiting dialog operation reads as a failure with that text.
inline constexpr std::string_view kPageGoneAnswer = R"({"ret":-1,"message":"取消操作"})";

// Runs one dialog to its end; the response file's text. Both files are gone on return. Under
// the signal of a page's call (CurrentCancel) the host is ended when that page goes, and the
// answer is kPageGoneAnswer.
Result<std::string> RunUiText(std::string_view requestJson);

// Starts one dialog and returns at once. The response path names no file until the host
// answers; the caller removes the request file once the dialog has ended.
Result<RunUiInfo> RunUiNoWait(std::string_view requestJson);

// The whole text of a dialog file.
Result<std::string> ReadDialogFile(const std::string& path);

// Removes a dialog file; one already gone is fine.
void RemoveDialogFile(const std::string& path);

// The private dialog folder: $XDG_RUNTIME_DIR/zavro-mw, else <tmp>/zavro-mw-<uid>. A folder
// that is a link, another user's or open to others is refused, and no dialog starts.
Result<std::string> DialogFolder();
// Removes the dialog files an earlier run of the service left (start-up), unless another
// running service holds the folder; from then on this process holds its share of the folder
// ("service.lock") to its end, so that no service started later sweeps its files.
void SweepDialogFiles();

// RunUi over records: the request is written, the response decoded into resp (members the
// file lacks keep their values). An empty response is "EOF".
template <class Req, class Resp>
Status RunUi(const Req& req, Resp& resp) {
  MW_TRY_ASSIGN(auto&& text, RunUiText(json::ToJson(req)));
  Status st;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    st = Fail("EOF");
  } else {
    st = json::DecodeFirst(text, resp);
  }
  WipeString(text);
  MW_TRY(st);
  if (log::DebugEnabled()) {
    std::string shown = log::Mask(json::ToJson(resp));
    LogDebug("RunUi", "run response " + shown);
  }
  return {};
}

}  // namespace mw::common::ui::qt
