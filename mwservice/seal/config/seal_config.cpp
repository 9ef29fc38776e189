#include "mwservice/seal/config/seal_config.h"

#include "mwservice/common/config_file.h"
#include "mwservice/common/log.h"

namespace mw::seal::config {

namespace {

Result<SealConfig> Load() {
  auto path = common::FindConfigFile("middleware", "sealConfig.json");
  if (!path) return Fail(path.error());
  auto text = common::ReadWholeFile(*path);
  if (!text) return Fail(text.error());
  SealConfig cfg;
  if (auto st = json::DecodeFirst(*text, cfg); !st) return Fail(st.error());
  return cfg;
}

}  // namespace

Result<SealConfig> LoadConfig() {
  auto cfg = Load();
  if (!cfg) log::Line("LoadConfig", cfg.error());
  return cfg;
}

}  // namespace mw::seal::config
