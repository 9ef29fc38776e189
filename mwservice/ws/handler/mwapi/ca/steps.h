#pragma once
// Steps that the import methods and the CA importers share.
#include <functional>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/secret.h"
#include "mwservice/middleware/device.h"

namespace mw::ws::handler::mwapi::ca {

// Default application names of the two CA key layouts.
inline constexpr char kCfcaRsa[] = "cfca.rsa";
inline constexpr char kShecaWdcRsa[] = "sheca.wdc.rsa";
inline constexpr char kDefaultApp[] = "DEZU_ECC_APP";
inline constexpr char kCfcaApp[] = "VQZUK";
inline constexpr char kShecaApp[] = "ShecaRsa";

// How the caller finds the device a page names (an empty id: the only one or the user's choice).
using DeviceFinder = std::function<Result<middleware::DevicePtr>(const std::string& deviceId)>;

// A PIN given logs the application in; without one, the PIN dialog is asked unless the
// application is logged in already.
Status LoginApp(const middleware::AppPtr& app, const common::Secret& password);

// A Base64 DER certificate into the signing (sign) or the encryption slot.
Status importCertToContainer(middleware::Container& c, bool sign, std::string_view certB64);

}  // namespace mw::ws::handler::mwapi::ca
