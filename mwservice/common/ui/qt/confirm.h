#pragma once
// The two long-lived confirm dialogs of mobile signing (a QR-code confirm and the combined
// login), which talk back over the callback link while they are open, and the answers the
// callback server gives them.

#include <map>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/common/ui/qt/ui_server.h"

namespace mw::common::ui::qt {

// "ShowVQEConfirm": success when the dialog was closed by the service or answered with
// "ret" 0, "用户取消操作" when the person cancelled.
Status ShowVQEConfirm(const std::string& id, const VQEConfirmParam& param);
// "ShowCommonLoginConfirm": the key page's answer; an empty result when the service closed
// the dialog.
Result<ShowCommonLoginResult> ShowCommonLoginConfirm(const std::string& id,
                                                     const CommonConfirmParam& param);
Status CloseConfirm(const std::string& id);
// A push to the open confirm dialog id over its callback connection.
Status UpdateConfirm(const std::string& id, const std::string& name, const json::Value& data);

// The handlers of "updateQrCode", "refreshCertList" and "getPasswordParam": they answer from
// the callbacks of the open confirm dialog the request names.
std::map<std::string, UiRequestHandler> ConfirmHandlers();

}  // namespace mw::common::ui::qt
