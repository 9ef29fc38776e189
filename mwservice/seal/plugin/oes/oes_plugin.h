#pragma once
// The OES seal plug-ins of both versions: named by manifests in
// <executable folder>/seal/oes/*/oes.json, loaded once per process (no signature check: the
// install folder's permissions guard them), listed in load order and never unloaded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/seal/plugin/oes/oes_v2.h"
#include "mwservice/seal/plugin/oes/oes_v4.h"

namespace mw::seal::oes {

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

// Runs the load once per process; callers arriving while it runs wait for it.
void LoadAllOesSealPlugins();

// The loaded plug-ins in load order.
const std::vector<std::unique_ptr<OesPlugin>>& LoadedOesPlugins();

// The first loaded plug-in of that name, or null.
const OesPlugin* FindOesPlugin(std::string_view name);

// The seals of every plug-in in list order; whatever fails is logged and left out.
std::vector<SealListItem> GetSealList();

}  // namespace mw::seal::oes
