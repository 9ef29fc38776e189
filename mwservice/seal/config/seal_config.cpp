#include "mwservice/seal/config/seal_config.h"

#include "mwservice/common/config_file.h"
#include "mwservice/common/log.h"

namespace mw::seal::config {

namespace {

Result<SealConfig> Load() {
  MW_TRY_ASSIGN(auto&& path, common::FindConfigFile("middleware", "sealConfig.json"));
  MW_TRY_ASSIGN(auto&& text, common::ReadWholeFile(path));
  SealConfig cfg;
  MW_TRY(json::DecodeFirst(text, cfg));
  return cfg;
}

}  // namespace

Result<SealConfig> LoadConfig() {
  auto cfg = Load();
  if (!cfg) log::Line("LoadConfig", cfg.error());
  return cfg;
}

}  // namespace mw::seal::config
