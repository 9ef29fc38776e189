#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "mwservice/common/config_file.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/plugin/manifests/manifests.h"
#include "mwservice/seal/plugin/zsp/zsp_native.h"
#include "platform/executable.h"
#include "platform/registry.h"

namespace mw::seal::plugin::zsp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRegistryKey = "SOFTWARE\\Zavro\\Seal\\plugin";
constexpr size_t kMaxRegistryPlugins = 1024;
constexpr int32_t kErrMessageUnits = 4096;
// A seal list longer than this (in UTF-16 units) is taken for a faulty length.
constexpr int32_t kMaxListUnits = 1 << 20;

// Lower-case hexadecimal with a sign, so -1 reads "-1" rather than "ffffffff".
std::string Hex(int32_t code) {
  char buf[16];
  int64_t v = code;
  std::snprintf(buf, sizeof buf, "%s%llx", v < 0 ? "-" : "",
                static_cast<unsigned long long>(v < 0 ? -v : v));
  return buf;
}

// UTF-8 needs up to three bytes for each UTF-16 unit; one more for the zero.
size_t Utf8Room(size_t units) { return units * 3 + 1; }

using PluginList = std::vector<std::unique_ptr<ZavroSealPlugin>>;

Result<std::string> GetPluginRegistryString(const std::string& subKey, const std::string& value) {
  MW_TRY_ASSIGN(auto&& key,
                platform::registry::Key::CreateOrOpen(platform::registry::Hive::CurrentUser,
                                                      std::string(kRegistryKey) + "\\" + subKey));
  MW_TRY_ASSIGN(auto&& text, key.GetString(value));
  return text;
}

Result<std::vector<std::string>> getPluginList() {
  auto key =
      platform::registry::Key::CreateOrOpen(platform::registry::Hive::CurrentUser, kRegistryKey);
  MW_TRY(key);
  auto names = key->SubKeyNames(kMaxRegistryPlugins);
  if (!names) return std::vector<std::string>{};
  return *names;
}

Status loadSealPluginFromWinReg(PluginList& plugins, const std::string& name,
                                const std::string& path, const std::string& signature) {
  auto plugin = New(name, path, signature);
  if (!plugin) {
    LogError("loadSealPluginFromWinReg",
             "load zavroSealPlugin " + name + " " + path + " failed: " + plugin.error().What());
    return Fail(plugin.error());
  }
  plugins.push_back(std::move(*plugin));
  LogInfo("loadSealPluginFromWinReg", "load zavroSealPlugin " + name + " " + path + " success");
  return {};
}

void loadZavroPluginsFromWinReg(PluginList& plugins) {
  auto names = getPluginList();
  if (!names) {
    LogError("loadDriversFromWinReg", names.error().What());
    return;
  }
  if (names->empty()) {
    LogInfo("loadDriversFromWinReg", "no drivers");
    return;
  }
  for (const std::string& name : *names) {
    std::string values[2];
    const char* valueNames[2] = {"path", "signature"};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
      auto text = GetPluginRegistryString(name, valueNames[i]);
      if (!text) {
        LogError("loadZavroPluginsFromWinReg", "read plugin=" + name + " name=" + valueNames[i] +
                                                   " error: " + text.error().What());
        ok = false;
      } else {
        values[i] = *text;
      }
    }
    if (ok) (void)loadSealPluginFromWinReg(plugins, name, values[0], values[1]);
  }
}

Status loadSealPluginFromConfig(PluginList& plugins, const std::string& manifest) {
  LogInfo("loadSealPluginFromConfig", "configFile=" + manifest);
  auto text = common::ReadWholeFile(manifest);
  if (!text) {
    LogError("loadSealPluginFromConfig", text.error().What());
    return Fail(text.error());
  }
  ZspConfig config;
  if (auto st = json::Unmarshal(*text, config); !st) {
    LogError("loadSealPluginFromConfig", st.error().What());
    return Fail(st.error());
  }
  // The path is always taken inside the manifest's folder.
  std::string path = manifests::LibraryPath(manifest, config.Path);
  auto plugin = New(config.Name, path, config.Signature);
  if (!plugin) {
    LogError("loadSealPluginFromConfig", plugin.error().What());
    return Fail(plugin.error());
  }
  plugins.push_back(std::move(*plugin));
  LogInfo("loadSealPluginFromConfig", "load zavroSealPlugin " + config.Name + " success");
  return {};
}

void loadAllZavroSealPlugins(PluginList& plugins, const ZspLoadSetting* setting) {
  auto exeDir = platform::ExecutableDir();
  if (!exeDir) return;
  fs::path folder = fs::path(*exeDir) / "seal" / "zsp";
  LogInfo("LoadAllZavroSealPlugins", "load zavro seal plugin from " + folder.string());
  auto manifests = manifests::ManifestsInNameOrder(folder, "zsp.json");
  if (!manifests) {
    LogError("LoadAllZavroSealPlugins", manifests.error());
    return;
  }
  for (const std::string& manifest : *manifests) {
    if (auto st = loadSealPluginFromConfig(plugins, manifest); !st) {
      LogError("LoadAllZavroSealPlugins", "load from " + manifest + " error: " + st.error().What());
    }
  }
  if (setting != nullptr && setting->EnableLoadReg) loadZavroPluginsFromWinReg(plugins);
}

}  // namespace

void ZspPlugins::LoadAllZavroSealPlugins(const ZspLoadSetting* setting) {
  std::call_once(once_, [&] { loadAllZavroSealPlugins(plugins_, setting); });
}

const ZavroSealPlugin* ZspPlugins::Find(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->Name == name) return p.get();
  }
  return nullptr;
}

std::vector<SealListItem> ZspPlugins::GetSealList() const {
  std::vector<SealListItem> all;
  for (const auto& plugin : plugins_) {
    auto items = plugin->GetSealList();
    if (items) all.insert(all.end(), items->begin(), items->end());
  }
  return all;
}

Status CheckSignatureBytes(std::span<const uint8_t> bytes, std::string_view signature) {
  for (const std::string& signer : TrustedSigners()) {
    MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(signer));
    int alg = cert.IsSM2() ? 1 : 3;
    if (cert.VerifySignString(bytes, signature, alg)) return {};
  }
  return Fail("验证插件库签名失败");
}

Status CheckSignature(const std::string& path, std::string_view signature) {
  MW_TRY_ASSIGN(auto&& bytes, common::ReadWholeFile(path));
  return CheckSignatureBytes(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), signature);
}

Result<std::unique_ptr<ZavroSealPlugin>> New(const std::string& name, const std::string& path,
                                             std::string_view signature) {
  // The bytes that are checked are the bytes that are loaded: the file is read once.
  auto bytes = common::ReadWholeFile(path);
  if (!bytes) {
    LogError("ZavroSealPlugin",
             "[plugin:" + name + "] CheckSignature failed: " + bytes.error().What());
    return Fail(bytes.error());
  }
  std::span image(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (auto st = CheckSignatureBytes(image, signature); !st) {
    LogError("ZavroSealPlugin",
             "[plugin:" + name + "] CheckSignature failed: " + st.error().What());
    return Fail(st.error());
  }
  int32_t id = 0;
  if (native::loadZsp(image, &id) != 0) {
    LogError("ZavroSealPlugin", "[plugin:" + name + "] LoadZsp failed: 加载签章插件失败");
    return Fail("加载签章插件失败");
  }
  return std::make_unique<ZavroSealPlugin>(name, path, id);
}

ZavroSealPlugin::~ZavroSealPlugin() { native::unloadZsp(Id); }

std::string ZavroSealPlugin::getErrMessage(int32_t code) const {
  std::string buf(Utf8Room(kErrMessageUnits), '\0');
  int32_t len = kErrMessageUnits;
  int32_t rc = native::getErrMessage(Id, code, buf.data(), buf.size(), &len);
  // The text names what the message call returned, not the code asked about.
  if (rc != 0) return "签章插件" + Name + "返回错误：0x" + Hex(rc);
  buf.resize(buf.find('\0'));
  return buf;
}

Result<ProviderInfo> ZavroSealPlugin::GetProviderInfo() const {
  native::PROVIDER_INFO info{};
  int32_t rc = native::getProviderInfo(Id, &info);
  if (rc != 0) {
    std::string msg = getErrMessage(rc);
    LogError("GetProviderInfo", "[plugin:" + Name + "] GetProviderInfo failed, ret=" +
                                    std::to_string(rc) + "(" + msg + ")");
    return Fail(msg);
  }
  ProviderInfo result(info.name, info.company, info.version);
  LogDebug("GetProviderInfo", "[plugin:" + Name + "] name=" + result.GetName() + " company=" +
                                  result.GetCompany() + " version=" + result.GetVersion());
  return result;
}

Result<std::vector<SealListItem>> ZavroSealPlugin::GetSealList() const {
  auto fail = [&](int32_t rc, const std::string& msg) {
    LogError("GetSealList", "[plugin:" + Name + "] GetSealList return error = " +
                                std::to_string(rc) + "(" + msg + ")");
    return Fail(msg);
  };
  int32_t len = 0;
  int32_t rc = native::getSealList(Id, nullptr, 0, &len);
  if (len <= 0) return fail(rc, getErrMessage(rc));
  if (len > kMaxListUnits) {
    return fail(rc, "签章插件" + Name + "的GetSealList返回了无效的长度" + std::to_string(len));
  }
  int32_t offered = len;
  std::string buf(Utf8Room(static_cast<size_t>(offered) + 1), '\0');
  rc = native::getSealList(Id, buf.data(), buf.size(), &len);
  if (rc != 0) return fail(rc, getErrMessage(rc));
  if (len < 0) {
    return fail(rc, "签章插件" + Name + "的GetSealList返回了无效的长度" + std::to_string(len));
  }
  std::string text = buf.substr(0, buf.find('\0'));
  std::vector<SealListItem> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find(';', start), text.size());
    std::string_view piece(text.data() + start, end - start);
    std::vector<std::string> fields;
    size_t f = 0;
    while (true) {
      size_t colon = piece.find(':', f);
      fields.emplace_back(
          piece.substr(f, colon == std::string_view::npos ? piece.npos : colon - f));
      if (colon == std::string_view::npos) break;
      f = colon + 1;
    }
    if (fields.size() == 3) items.push_back({fields[0], fields[1], fields[2], this});
    start = end + 1;
  }
  std::string shown;
  for (const auto& it : items) shown += "{" + it.SealSn + " " + it.SealName + " " + it.CertSn + "}";
  LogInfo("GetSealList", "[plugin:" + Name + "] GetSealList=[" + shown + "]");
  return items;
}

Result<Bytes> ZavroSealPlugin::GetSeal(std::string_view sealSn) const {
  Bytes data(kMaxSealSize);
  int32_t len = kMaxSealSize;
  int32_t rc = native::getSeal(Id, sealSn, data.data(), &len);
  if (rc != 0) {
    std::string msg = getErrMessage(rc);
    LogError("GetSeal", "[plugin:" + Name + "] GetSeal return error = " + std::to_string(rc) + "(" +
                            msg + ")");
    return Fail(msg);
  }
  if (len < 0 || len > kMaxSealSize) {
    std::string msg = "签章插件" + Name + "的GetSeal返回了无效的长度" + std::to_string(len);
    LogError("GetSeal", "[plugin:" + Name + "] " + msg);
    return Fail(msg);
  }
  data.resize(static_cast<size_t>(len));
  if (Name == "dolv" && !data.empty() && data.back() == 0) {
    data.pop_back();
    LogDebug("GetSeal", "dolv plugin: delete the end byte 0");
  }
  return data;
}

}  // namespace mw::seal::plugin::zsp
