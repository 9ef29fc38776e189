#pragma once
// The OES seal plug-ins of both versions: named by manifests in
// <executable folder>/seal/oes/*/oes.json, loaded once by each set of plug-ins (one per seal
// manager; no signature check: the install folder's permissions guard them), listed in load
// order and unloaded with their set.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/seal/plugin/oes/oes_v2.h"
#include "mwservice/seal/plugin/oes/oes_v4.h"

namespace mw::seal::plugin::oes {

// The manifest oes.json.
struct OesConfig {
  std::string Name;
  std::string Path;     // relative to the manifest's folder
  std::string Version;  // exactly "v4" for version 4, version 2 otherwise
  bool VerifyDefault = false;
  bool Debug = false;
  MW_JSON(OesConfig, MW_FK("name", Name), MW_FK("path", Path), MW_FK("version", Version),
          MW_FK("verifyDefault", VerifyDefault), MW_FK("debug", Debug))
};

struct OesPlugin {
  OesPlugin() = default;
  // Unloads the library from its slot.
  ~OesPlugin();
  OesPlugin(const OesPlugin&) = delete;
  OesPlugin& operator=(const OesPlugin&) = delete;

  std::string Name;
  std::string Version;  // "v4" or "v2"
  std::optional<OESV4SealPlugin> V4;
  std::optional<OESSealPlugin> V2;
};

// One seal of the listing over every plug-in. It refers to its plug-in, never to the session
// that listed it: that session is closed when the listing returns.
struct SealListItem {
  std::string SealId;
  std::string SealName;
  std::string Cert;     // Base64 of the certificate bytes the seal is bound to
  std::string Version;  // "v4" or "v2"
  const OESV4SealPlugin* V4 = nullptr;
  const OESSealPlugin* V2 = nullptr;
};

// The plug-ins one seal manager loaded.
class OesPlugins {
 public:
  OesPlugins() = default;
  OesPlugins(const OesPlugins&) = delete;
  OesPlugins& operator=(const OesPlugins&) = delete;

  // Runs the load once per set; callers arriving while it runs wait for it.
  void LoadAllOesSealPlugins();
  // The loaded plug-ins in load order.
  const std::vector<std::unique_ptr<OesPlugin>>& LoadedOesPlugins() const { return plugins_; }
  // The first loaded plug-in of that name, or null.
  const OesPlugin* FindOesPlugin(std::string_view name) const;
  // The seals of every plug-in in list order; whatever fails is logged and left out.
  std::vector<SealListItem> GetSealList() const;

 private:
  std::once_flag once_;
  std::vector<std::unique_ptr<OesPlugin>> plugins_;
};

}  // namespace mw::seal::plugin::oes
