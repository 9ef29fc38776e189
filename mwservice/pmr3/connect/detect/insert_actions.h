#pragma once
// What the terminal client does when a terminal has arrived and answered with its
// information: bring its app and certificate up to date from the terminal server, register
// it there, share the screen with it; and the archive of signed documents on that server.
// Each action tells the person through the named notifications when one is installed
// (common::notification::CurrentNamedNotification, read at every notice).

#include <cstdint>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/config/config.h"
#include "mwservice/pmr3/connect/handler/commands.h"

namespace mw::pmr3::connect::detect {

inline constexpr const char* kErrNoDevice = "没有找到PMR设备";

class Terminal;

// Each registers its action with the terminal's detector and answers the detector's error
// when there is none.
Status EnableAutoScreenShare(Terminal& terminal);
Status EnableCheckAppVersion(Terminal& terminal, const config::PmrConfig& cfg);
Status EnableUpdateCert(Terminal& terminal, const config::PmrConfig& cfg);
// Does nothing without a detector.
void EnableRegServer(Terminal& terminal, const config::PmrConfig& cfg);

// Archives a signed document on the terminal server when pmr3Config.json (read anew) asks
// for it; success without a server, an address or enableDocSave.
Status SaveDocToServer(Terminal& terminal, std::string_view pdf, const std::string& docName);

// The actions themselves, for the detector's tasks and for tests.
void RunAutoScreenShare(Terminal& terminal);
// The package is taken up to maxApk bytes.
void RunCheckAppVersion(Terminal& terminal, const std::string& serverUrl,
                        const handler::GetDeviceInfoResponse& info,
                        int64_t maxApk = config::kDefaultMaxApkSize);
void RunUpdateCert(Terminal& terminal, const std::string& serverUrl,
                   const handler::GetDeviceInfoResponse& info);
void RunRegServer(const std::string& serverUrl, const handler::GetDeviceInfoResponse& info);

}  // namespace mw::pmr3::connect::detect
