#pragma once
// The zsp seal plug-ins: found by manifests in <executable folder>/seal/zsp/*/zsp.json and,
// when the seal configuration allows it, by sub-keys of HKCU\SOFTWARE\Zavro\Seal\plugin;
// loaded only when the library's bytes carry a signature under one of the trusted signer
// certificates. Each set of plug-ins (one per seal manager) loads once; the list it fills never
// changes afterwards and is read without a lock. Calls into the plug-ins are not serialised.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/seal/config/seal_config.h"

namespace mw::seal::plugin::zsp {

using Bytes = std::vector<uint8_t>;

// The "zspLoadSetting" section of sealConfig.json.
using ZspLoadSetting = config::ZspLoadSetting;

// The manifest zsp.json.
struct ZspConfig {
  std::string Name;
  std::string Path;  // relative to the manifest's folder
  std::string Signature;
  MW_JSON(ZspConfig, MW_FK("name", Name), MW_FK("path", Path), MW_FK("signature", Signature))
};

class ZavroSealPlugin;

struct SealListItem {
  std::string SealSn;
  std::string SealName;
  std::string CertSn;  // the key certificate's serial as the plug-in writes it
  const ZavroSealPlugin* Plugin = nullptr;
};

class ProviderInfo {
 public:
  ProviderInfo(std::string name, std::string company, std::string version)
      : name_(std::move(name)), company_(std::move(company)), version_(std::move(version)) {}
  const std::string& GetName() const { return name_; }
  const std::string& GetCompany() const { return company_; }
  const std::string& GetVersion() const { return version_; }

 private:
  std::string name_, company_, version_;
};

// Seal data longer than this are refused.
inline constexpr int32_t kMaxSealSize = 102400;

class ZavroSealPlugin {
 public:
  ZavroSealPlugin(std::string name, std::string path, int32_t id)
      : Name(std::move(name)), Path(std::move(path)), Id(id) {}
  // Unloads the library from its slot.
  ~ZavroSealPlugin();
  ZavroSealPlugin(const ZavroSealPlugin&) = delete;
  ZavroSealPlugin& operator=(const ZavroSealPlugin&) = delete;

  std::string Name;
  std::string Path;  // as the manifest or the registry names it
  int32_t Id;        // slot id, 1 to 256

  Result<ProviderInfo> GetProviderInfo() const;
  Result<std::vector<SealListItem>> GetSealList() const;
  // The seal's data as the plug-in stores them (a DER seal).
  Result<Bytes> GetSeal(std::string_view sealSn) const;
  // The plug-in's message for a code, or "签章插件<name>返回错误：0x<code>".
  std::string getErrMessage(int32_t code) const;
};

// The plug-ins one seal manager loaded; their libraries are unloaded with the set.
class ZspPlugins {
 public:
  ZspPlugins() = default;
  ZspPlugins(const ZspPlugins&) = delete;
  ZspPlugins& operator=(const ZspPlugins&) = delete;

  // Runs the load once per set; the first caller's setting counts (null: no setting), and
  // callers arriving while it runs wait for it.
  void LoadAllZavroSealPlugins(const ZspLoadSetting* setting);
  // The loaded plug-ins in load order.
  const std::vector<std::unique_ptr<ZavroSealPlugin>>& LoadedPlugins() const { return plugins_; }
  // The first loaded plug-in of that name, or null.
  const ZavroSealPlugin* Find(std::string_view name) const;
  // Every loaded plug-in's seals, in list order; plug-ins whose listing fails are left out.
  std::vector<SealListItem> GetSealList() const;

 private:
  std::once_flag once_;
  std::vector<std::unique_ptr<ZavroSealPlugin>> plugins_;
};

// Checks and loads one library; the caller appends it to the list.
Result<std::unique_ptr<ZavroSealPlugin>> New(const std::string& name, const std::string& path,
                                             std::string_view signature);

// Whether the file's bytes carry the signature under a trusted signer.
Status CheckSignature(const std::string& path, std::string_view signature);
Status CheckSignatureBytes(std::span<const uint8_t> bytes, std::string_view signature);

// The trusted signer certificates, standard Base64 of their DER, in the order tried.
const std::vector<std::string>& TrustedSigners();

}  // namespace mw::seal::plugin::zsp
