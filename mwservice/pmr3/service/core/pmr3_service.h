#pragma once
// What the service offers the terminal, from the "service" section of pmr3Config.json: the
// time (the PC's clock or RFC 3161 servers), the setting of the terminal's clock through adb
// and the adb reverse by which the terminal reaches the local time service.

#include <chrono>
#include <optional>
#include <string>

#include "mwservice/common/error.h"
#include "mwservice/pmr3/config/config.h"

namespace mw::pmr3::service::core {

// 19211 is the dialogs' callback server's, which listens from start-up on; the time service
// takes its own port. The terminal's side of the reverse keeps 19211, so terminals need no
// change.
inline constexpr int kDefaultTimeServicePort = 19221;
inline constexpr int kDefaultReverseRemotePort = 19211;

// The text the time-stamp servers are asked to stamp.
inline constexpr std::string_view kTimeStampText = "zavro pmr3 service get time";

inline constexpr const char* kErrNoTimeStampServer = "没有设置时间戳服务器地址";
inline constexpr const char* kErrTimeType = "不支持的时间类型";
inline constexpr const char* kErrAllTimeStampServers = "请求所有时间戳服务器均已失败";

// The time of the configured source: no section or "local" the PC's clock, "timestamp" the
// first of the servers, in a random order, that stamps kTimeStampText.
Result<std::chrono::system_clock::time_point> getTime(
    const std::optional<config::GetTimeConfig>& time);

// "YYYY-MM-DD hh:mm:ss" in the machine's local time.
std::string FormatLocalTime(std::chrono::system_clock::time_point t);

class Pmr3Service {
 public:
  explicit Pmr3Service(config::ServiceConfig c) : c_(std::move(c)) {}
  const config::ServiceConfig& Config() const { return c_; }

  bool IsReverseEnable() const { return c_.reverse && c_.reverse->enable; }
  // The port of the local time service: service.http.port, 0 meaning 19221.
  int HttpPort() const;
  // The reverse's two ports: the terminal's (0: 19211) and the PC's (0: the time service's).
  int ReverseRemotePort() const;
  int ReverseLocalPort() const;

  // Sets the terminal's clock to the configured source's time; success means adb started.
  Status AdbSetTime() const;
  // Adds the reverse unless adb lists it already.
  Status AdbAddReverseIfNotExist() const;

 private:
  config::ServiceConfig c_;
};

}  // namespace mw::pmr3::service::core
