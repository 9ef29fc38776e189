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

// The decoder's text names a number it cannot take; a PIN written as a number must not reach
// the log that way.
Error DecodeError(std::string_view text, Error err) {
  auto v = json::ParseFirst(text);
  if (!v || !v->is_object()) return err;
  const json::Value* pin = json::FindMember(*v, "password");
  if (!pin || pin->is_string() || pin->is_null()) return err;
  return Error::Text("json: cannot unmarshal " + json::JsonTypeName(*pin) +
                     " into field password of type string");
}

}  // namespace

Result<Pmr1Config> LoadConfig() {
  // A failed search leaves an empty path, which the open below refuses.
  auto path = common::FindConfigFile("middleware", "pmr1Config.json");
  auto text = common::ReadWholeFile(path ? *path : std::string());
  if (!text) return Fail(Logged(std::move(text).error()));
  Pmr1Config cfg;
  auto decoded = json::DecodeFirst(*text, cfg);
  Error err;
  if (!decoded) err = DecodeError(*text, std::move(decoded).error());
  // The file holds the PIN.
  common::WipeString(*text);
  if (!decoded) return Fail(Logged(std::move(err)));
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
