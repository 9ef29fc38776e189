#include "mwservice/seal/plugin/oes/oes_plugin.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/common/config_file.h"
#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/plugin/manifests/manifests.h"
#include "mwservice/seal/plugin/oes/oes_native.h"
#include "platform/executable.h"

namespace mw::seal::plugin::oes {
namespace {

namespace fs = std::filesystem;
using common::Base64Encode;

using PluginList = std::vector<std::unique_ptr<OesPlugin>>;

Status loadSealPluginFromConfig(PluginList& plugins, const std::string& manifest) {
  auto text = common::ReadWholeFile(manifest);
  OesConfig config;
  Status decoded = text ? json::Unmarshal(*text, config) : Fail(text.error());
  if (!decoded) {
    LogError("loadSealPluginFromConfig", decoded.error().What());
    return decoded;
  }
  std::string path = manifests::LibraryPath(manifest, config.Path);
  auto plugin = std::make_unique<OesPlugin>();
  plugin->Name = config.Name;
  std::string what;
  Error failure;
  bool ok = false;
  if (config.Version == "v4") {
    plugin->Version = "v4";
    auto v4 = NewOESV4(config.Name, path, config.VerifyDefault, config.Debug);
    if ((ok = v4.has_value()))
      plugin->V4 = *v4;
    else
      failure = v4.error();
  } else {
    plugin->Version = "v2";
    auto v2 = NewOES(config.Name, path, config.VerifyDefault, config.Debug);
    if ((ok = v2.has_value()))
      plugin->V2 = *v2;
    else
      failure = v2.error();
  }
  std::string head = "load oes(" + plugin->Version + ") " + config.Name + " from " + path;
  if (!ok) {
    Error e = Error::Text(head + " failed: " + failure.What());
    LogError("loadSealPluginFromConfig", e.What());
    return Fail(e);
  }
  LogInfo("loadSealPluginFromConfig", head + " success");
  plugins.push_back(std::move(plugin));
  return {};
}

void loadAllOesSealPlugins(PluginList& plugins) {
  auto exeDir = platform::ExecutableDir();
  if (!exeDir) return;
  fs::path folder = fs::path(*exeDir) / "seal" / "oes";
  LogInfo("LoadAllOesSealPlugins", "load oes seal plugin " + folder.string());
  auto manifests = manifests::ManifestsInNameOrder(folder, "oes.json");
  if (!manifests) {
    LogError("LoadAllOesSealPlugins", manifests.error());
    return;
  }
  for (const std::string& manifest : *manifests) {
    if (auto st = loadSealPluginFromConfig(plugins, manifest); !st) {
      LogError("loadAllOesSealPlugins", st.error().What());
    }
  }
}

void ListV4(const OESV4SealPlugin& plugin, std::vector<SealListItem>& out) {
  auto session = ScopedSession::Open(plugin);
  if (!session) {
    LogError("GetSealList", plugin.Name + ": " + session.error().What());
    return;
  }
  auto entries = (*session)->GetSealList();
  if (!entries) {
    LogError("GetSealList", plugin.Name + ": " + entries.error().What());
    return;
  }
  for (const ListItem& entry : *entries) {
    auto info = (*session)->GetSealInfoById(entry.Id);
    if (!info) {
      LogError("GetSealInfoById", plugin.Name + " " + entry.Id + ": " + info.error().What());
      continue;
    }
    out.push_back({entry.Id, entry.Name, Base64Encode(info->CertList), "v4", &plugin, nullptr});
  }
}

void ListV2(const OESSealPlugin& plugin, std::vector<SealListItem>& out) {
  auto entries = plugin.GetSealList();
  if (!entries) {
    LogError("GetSealList", plugin.Name + ": " + entries.error().What());
    return;
  }
  for (const ListItem& entry : *entries) {
    auto der = plugin.GetSeal(entry.Id);
    if (!der) {
      LogError("GetSeal", plugin.Name + " " + entry.Id + ": " + der.error().What());
      continue;
    }
    auto seal = asn1::ParseSeal(*der);
    if (!seal) {
      LogError("ParseSeal", plugin.Name + " " + entry.Id + ": " + seal.error().What());
      continue;
    }
    auto certs = (*seal)->GetUserCerts();
    if (!certs || certs->empty()) {
      LogError("GetUserCerts",
               plugin.Name + " " + entry.Id + ": " +
                   (certs ? std::string("no user certificate") : certs.error().What()));
      continue;
    }
    out.push_back({entry.Id, entry.Name, certs->front(), "v2", nullptr, &plugin});
  }
}

}  // namespace

OesPlugin::~OesPlugin() {
  if (V4) native::unloadOES(V4->Id);
  if (V2) native::unloadOES(V2->Id);
}

void OesPlugins::LoadAllOesSealPlugins() {
  std::call_once(once_, [this] { loadAllOesSealPlugins(plugins_); });
}

const OesPlugin* OesPlugins::FindOesPlugin(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->Name == name) return p.get();
  }
  return nullptr;
}

std::vector<SealListItem> OesPlugins::GetSealList() const {
  std::vector<SealListItem> out;
  for (const auto& p : plugins_) {
    if (p->V4) ListV4(*p->V4, out);
    if (p->V2) ListV2(*p->V2, out);
  }
  return out;
}

}  // namespace mw::seal::plugin::oes
