#include "mwservice/pmr1/pmr1_config.h"

#include <mutex>

#include "mwservice/common/config_file.h"
#include "mwservice/pmr1/log.h"

namespace mw::pmr1 {
namespace {

std::mutex g_mu;
std::optional<Pmr1Config> g_kept;  // guarded by g_mu

Error Logged(Error err) {
  LogError("LoadPmr1Config", err);
  return err;
}

}  // namespace

Result<Pmr1Config> LoadConfig() {
  // A failed search leaves an empty path, which the open below refuses.
  auto path = common::FindConfigFile("middleware", "pmr1Config.json");
  auto text = common::ReadWholeFile(path ? *path : std::string());
  if (!text) return Fail(Logged(std::move(text).error()));
  Pmr1Config cfg;
  auto decoded = json::DecodeFirst(*text, cfg);
  // The file holds the PIN; the decoder's text names no value given for it.
  common::WipeString(*text);
  if (!decoded) return Fail(Logged(std::move(decoded).error()));
  return cfg;
}

Result<Pmr1Config> GetDefaultPmr1Config() {
  std::lock_guard lock(g_mu);
  if (!g_kept) {
    MW_TRY_ASSIGN(g_kept, LoadConfig());
    if (g_kept->debug) SetDebug(true);
  }
  return *g_kept;
}

void ResetDefaultPmr1ConfigForTesting() {
  std::lock_guard lock(g_mu);
  g_kept.reset();
  SetDebug(false);
}

}  // namespace mw::pmr1
