#include "mwservice/ws/config/ws_config.h"

#include <charconv>

#include "mwservice/common/config_file.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"

namespace mw::ws::config {
namespace {

template <class T>
Result<T> LoadFile(const std::string& name) {
  MW_TRY_ASSIGN(auto&& path, common::FindConfigFile("middleware", name));
  MW_TRY_ASSIGN(auto&& text, common::ReadWholeFile(path));
  T out;
  MW_TRY(json::DecodeFirst(text, out));
  return out;
}

Result<int64_t> ParseDecimal(const std::string& s) {
  std::string_view v = s;
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) {
    return Fail("parsing \"" + s + "\": invalid syntax");
  }
  uint64_t mag = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), mag);
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (r.ec != std::errc() || mag > limit) return Fail("parsing \"" + s + "\": value out of range");
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

}  // namespace

common::HttpLimits HttpLimitsConfig::Get() const {
  common::HttpLimits out;
  const auto take = [](uint64_t from, uint64_t& to) {
    if (from) to = from;
  };
  take(timeStampAnswer, out.timeStampAnswer);
  take(uploadAnswer, out.uploadAnswer);
  take(managementAnswer, out.managementAnswer);
  take(cloudAnswer, out.cloudAnswer);
  take(sealServerAnswer, out.sealServerAnswer);
  take(mobileAnswer, out.mobileAnswer);
  take(headers, out.headers);
  take(download, out.download);
  return out;
}

Result<WsConfig> DecodeConfig(std::string_view text) {
  WsConfig cfg;
  MW_TRY(json::DecodeFirst(text, cfg));
  return cfg;
}

Result<WsConfig> LoadConfig() {
  auto cfg = LoadFile<WsConfig>("wsConfig.json");
  if (!cfg) log::Line("LoadConfig", cfg.error());
  return cfg;
}

Result<RegConfig> LoadRegConfig() { return LoadFile<RegConfig>("regConfig.json"); }

Result<RegValue> ReadReg(const std::string& key, const std::string& name) {
  MW_TRY_ASSIGN(auto&& cfg, LoadRegConfig());
  for (const auto& item : cfg.items) {
    if (item.key != key || item.name != name) continue;
    if (item.type == "int") {
      MW_TRY_ASSIGN(auto&& n, ParseDecimal(item.value));
      return RegValue(n);
    }
    if (item.type == "string") return RegValue(item.value);
    return Fail("不支持的值类型");
  }
  return Fail("配置项不存在");
}

}  // namespace mw::ws::config
