#include "mwservice/pmr3/config/config.h"

#include "mwservice/common/config_file.h"
#include "mwservice/pmr3/config/log.h"

namespace mw::pmr3::config {

Result<PmrConfig> LoadConfig() {
  // A failed search leaves an empty path, which the open below refuses.
  auto path = common::FindConfigFile("middleware", "pmr3Config.json");
  auto text = common::ReadWholeFile(path ? *path : std::string());
  if (!text) {
    LogError("LoadPmr3Config", text.error());
    return Fail(std::move(text).error());
  }
  PmrConfig cfg;
  if (auto decoded = json::DecodeFirst(*text, cfg); !decoded) {
    LogError("LoadPmr3Config", decoded.error());
    return Fail(std::move(decoded).error());
  }
  return cfg;
}

}  // namespace mw::pmr3::config
