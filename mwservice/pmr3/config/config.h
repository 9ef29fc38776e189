#pragma once
// pmr3Config.json, the terminal client's settings: how the terminal is reached, the screen
// share, the terminal server and what the service offers the terminal (time service, port
// reverse, clock). It is searched for as the service's configuration files are (module
// "middleware") and read anew by every LoadConfig. Keys match in any letter case; a missing
// object leaves its record absent, a missing number is 0, a missing text empty, a missing flag
// false. The meaning of a 0 or empty value is for the part that uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::pmr3::config {

struct AdbChannalConfig {
  int localPortBase = 0;   // first local TCP port of the adb channels
  int remotePortBase = 0;  // first TCP port on the terminal
  MW_JSON(AdbChannalConfig, MW_F(localPortBase), MW_F(remotePortBase))
};

struct ScreenShareConfig {
  std::string imageType;  // "jpeg" or "png"; empty: jpeg
  int quality = 0;        // JPEG quality; 0: the built-in one
  bool autoStart = false;
  MW_JSON(ScreenShareConfig, MW_F(imageType), MW_F(quality), MW_F(autoStart))
};

// The most bytes the service takes of an app package it downloads and of a screen recording
// the terminal sends, unless the settings say otherwise.
inline constexpr int64_t kDefaultMaxApkSize = int64_t{512} << 20;
inline constexpr int64_t kDefaultMaxVideoSize = int64_t{1} << 30;

struct ServerConfig {
  std::string url;  // base address of the terminal server; empty: no server functions
  bool enableDocSave = false;
  int64_t maxApkSize = 0;  // bytes of a downloaded app package; 0: kDefaultMaxApkSize
  MW_JSON(ServerConfig, MW_F(url), MW_F(enableDocSave), MW_F(maxApkSize))

  int64_t MaxApkSize() const { return maxApkSize > 0 ? maxApkSize : kDefaultMaxApkSize; }
};

struct ConnectConfig {
  std::string channalType;  // "adb" or "hid"
  std::string deviceName;
  std::optional<AdbChannalConfig> adbChannal;
  std::optional<ScreenShareConfig> screenShare;
  std::optional<ServerConfig> server;
  // Seconds an exchange waits for the terminal to move a byte; 0: the link's default.
  int64_t idleTimeout = 0;
  // Bytes of a screen recording the terminal sends with PdfSign; 0: kDefaultMaxVideoSize.
  int64_t maxVideoSize = 0;
  MW_JSON(ConnectConfig, MW_F(channalType), MW_F(deviceName), MW_F(adbChannal), MW_F(screenShare),
          MW_F(server), MW_F(idleTimeout), MW_F(maxVideoSize))

  int64_t MaxVideoSize() const { return maxVideoSize > 0 ? maxVideoSize : kDefaultMaxVideoSize; }
};

// The local HTTP time service.
struct Pmr3HttpConfig {
  bool enable = false;
  int port = 0;  // on 127.0.0.1; 0: the built-in port
  MW_JSON(Pmr3HttpConfig, MW_F(enable), MW_F(port))
};

// adb port reverse and the setting of the terminal's clock.
struct ReverseConfig {
  bool enable = false;
  int remotePort = 0;  // on the terminal; 0: the built-in port
  int localPort = 0;   // on the PC; 0: the built-in port
  MW_JSON(ReverseConfig, MW_F(enable), MW_F(remotePort), MW_F(localPort))
};

// The time source of the time service and the clock setting.
struct GetTimeConfig {
  std::string type;                          // "local" or "timestamp"
  std::vector<std::string> timeStampServer;  // RFC 3161 servers
  MW_JSON(GetTimeConfig, MW_F(type), MW_FK("TimeStampServer", timeStampServer))
};

struct ServiceConfig {
  std::optional<Pmr3HttpConfig> http;
  std::optional<ReverseConfig> reverse;
  std::optional<GetTimeConfig> time;
  MW_JSON(ServiceConfig, MW_F(http), MW_F(reverse), MW_F(time))
};

struct PmrConfig {
  std::optional<ConnectConfig> connect;
  bool debug = false;  // the terminal client's debug lines
  std::optional<ServiceConfig> service;
  MW_JSON(PmrConfig, MW_F(connect), MW_F(debug), MW_F(service))
};

// A fresh record from the file; a file that cannot be opened or decoded is logged under
// "LoadPmr3Config" and its error returned.
Result<PmrConfig> LoadConfig();

}  // namespace mw::pmr3::config
