#include "mwservice/pmr3/service/core/pmr3_service.h"

#include <time.h>

#include <random>

#include "mwservice/common/alg.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/adb/adb_util.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::pmr3::service::core {
namespace {

Result<std::chrono::system_clock::time_point> AskServer(const std::string& url) {
  config::LogInfo("getTimeStampTime", "server=" + url);
  auto stamp = [&]() -> Result<std::chrono::system_clock::time_point> {
    timestamp::DefaultTimeStampSigner signer(url);
    MW_TRY_ASSIGN(auto b64,
                  timestamp::SignTimeStampWithSource(signer, crypto::AsBytes(kTimeStampText),
                                                     common::kDigestSM3, false));
    MW_TRY_ASSIGN(auto resp, timestamp::ParseTimeStampRespB64(b64));
    MW_TRY_ASSIGN(auto info, resp.GetTSTInfo());
    return info.GenTime.ToSystemTime();
  }();
  if (!stamp) {
    config::LogError("getTimeStampTime", stamp.error());
    return stamp;
  }
  config::LogInfo("getTimeStampTime", "get time success: " + FormatLocalTime(*stamp));
  return stamp;
}

}  // namespace

std::string FormatLocalTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Result<std::chrono::system_clock::time_point> getTime(
    const std::optional<config::GetTimeConfig>& time) {
  if (!time || time->type == "local") return std::chrono::system_clock::now();
  if (time->type != "timestamp") return Fail(kErrTimeType);
  if (time->timeStampServer.empty()) return Fail(kErrNoTimeStampServer);
  // Each shuffle draws from a source of its own, seeded from the clock.
  auto servers = time->timeStampServer;
  std::mt19937_64 rng(
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  for (size_t i = servers.size() - 1; i > 0; --i) {
    std::uniform_int_distribution<size_t> pick(0, i);
    std::swap(servers[i], servers[pick(rng)]);
  }
  for (const auto& url : servers) {
    if (auto t = AskServer(url)) return t;
  }
  return Fail(kErrAllTimeStampServers);
}

int Pmr3Service::HttpPort() const {
  return c_.http && c_.http->port != 0 ? c_.http->port : kDefaultTimeServicePort;
}

int Pmr3Service::ReverseRemotePort() const {
  return c_.reverse && c_.reverse->remotePort != 0 ? c_.reverse->remotePort
                                                   : kDefaultReverseRemotePort;
}

int Pmr3Service::ReverseLocalPort() const {
  return c_.reverse && c_.reverse->localPort != 0 ? c_.reverse->localPort : HttpPort();
}

Status Pmr3Service::AdbSetTime() const {
  auto t = getTime(c_.time);
  if (!t) {
    config::LogError("runAdbSetTime", t.error());
    return Fail(std::move(t).error());
  }
  if (auto st = connect::channal::adb::SetTime(*t); !st) {
    config::LogError("runAdbSetTime", st.error());
    return st;
  }
  config::LogInfo("runAdbSetTime", "set time to " + FormatLocalTime(*t) + " success");
  return {};
}

Status Pmr3Service::AdbAddReverseIfNotExist() const {
  const int remote = ReverseRemotePort(), local = ReverseLocalPort();
  if (auto list = connect::channal::adb::ListReverse()) {
    for (const auto& row : *list) {
      if (row.RemotePort == remote && row.LocalPort == local) {
        config::LogInfo("adbAddReverseIfNotExist", "reverse remote:" + std::to_string(remote) +
                                                       " local=" + std::to_string(local) +
                                                       " exist, not need add");
        return {};
      }
    }
  }
  if (auto st = connect::channal::adb::AddReverse(remote, local); !st) {
    config::LogError("runAdbReverse", st.error());
    return st;
  }
  config::LogInfo("runAdbReverse", "run adb reverse remote=" + std::to_string(remote) +
                                       ", local=" + std::to_string(local) + " success");
  return {};
}

}  // namespace mw::pmr3::service::core
