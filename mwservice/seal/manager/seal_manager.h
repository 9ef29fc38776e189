#pragma once
// The registry of seal contexts and verifiers: built once from sealConfig.json on first use
// of its seal environment, then looked up by name by every method of the seal web API; pages
// may add contexts at run time.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/provider/provider.h"
#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/manager/context_holder.h"

namespace mw::seal::plugin::zsp {
class ZspPlugins;
}  // namespace mw::seal::plugin::zsp

namespace mw::seal::plugin::oes {
class OesPlugins;
}  // namespace mw::seal::plugin::oes

namespace mw::seal::manager {

// The entry a context was made from; the kind tells a zsp entry from a stand-alone one and
// a priority entry from a compose one.
using ContextRecord = std::variant<config::StandAloneConfig, config::NetConfig, config::CloudConfig,
                                   config::ComposeConfig, config::OesConfig>;

class SealManager {
 public:
  SealManager();
  ~SealManager();
  SealManager(const SealManager&) = delete;
  SealManager& operator=(const SealManager&) = delete;

  // Adds a context, or replaces one added at run time; contexts of the file stay.
  Status AddContext(int kind, const ContextRecord& record);
  // The entry's JSON text as in sealConfig.json, decoded into a record of the kind.
  Status AddContextWithJson(int kind, std::string_view text);
  // Either name may be empty; both empty: none.
  Result<std::optional<context::VerifyProviders>> GetVerifyProviders(
      const std::string& certVerifyName, const std::string& sealVerifyName);
  Result<std::shared_ptr<SealContextHolder>> GetContext(const std::string& name) const;
  // The record the context was made from; an "app-key" reads as "**********".
  Result<json::Value> GetContextConfig(const std::string& name) const;
  std::vector<std::pair<std::string, SealContextType>> GetContexts() const;
  Result<common::provider::CertVerifier*> GetCertVerify(const std::string& name) const;
  Result<common::provider::SealVerifier*> GetSealVerify(const std::string& name) const;
  // The plug-ins of the zsp and oes contexts; each set loads once, in the build when the file
  // names its kind, else when a caller that lists the plug-ins loads it.
  plugin::zsp::ZspPlugins& ZspPluginSet() { return *zspPlugins_; }
  plugin::oes::OesPlugins& OesPluginSet() { return *oesPlugins_; }

 private:
  friend Result<std::unique_ptr<SealManager>> NewSealManager();

  // One context made from its record; members and main contexts are looked up by name.
  // Members named by a composite record, or the first name that names no context.
  Result<std::vector<context::SealContext*>> findAll(const std::vector<std::string>& names) const;
  Result<std::unique_ptr<context::SealContext>> makeContext(SealContextType kind,
                                                            const ContextRecord& record);
  context::SealContext* find(const std::string& name) const;
  void store(SealContextType kind, std::unique_ptr<context::SealContext> context,
             const ContextRecord& record, bool isSystem);

  // The plug-ins of the zsp and oes contexts, loaded when the file names those kinds;
  // declared first, so that they outlive the contexts.
  const std::unique_ptr<plugin::zsp::ZspPlugins> zspPlugins_;
  const std::unique_ptr<plugin::oes::OesPlugins> oesPlugins_;
  mutable std::shared_mutex mu_;
  std::map<std::string, ContextRecord> configs_;
  std::map<std::string, std::shared_ptr<SealContextHolder>> contexts_;
  // Replaced run-time contexts stay alive: composites may still refer to them.
  std::vector<std::shared_ptr<SealContextHolder>> retired_;
  std::map<std::string, std::unique_ptr<common::provider::CertVerifier>> certVerifiers_;
  std::map<std::string, std::unique_ptr<common::provider::SealVerifier>> sealVerifiers_;
};

Result<std::unique_ptr<common::provider::CertVerifier>> NewCertVerify(
    const config::CertVerify& entry);
Result<std::unique_ptr<common::provider::SealVerifier>> NewSealVerify(
    const config::SealVerify& entry,
    const std::map<std::string, std::unique_ptr<common::provider::CertVerifier>>& certVerifiers);

// Builds a manager from sealConfig.json.
Result<std::unique_ptr<SealManager>> NewSealManager();

// The manager of env (seal_env.h). The first caller builds it while callers that come
// meanwhile wait for that build's result. A failed build is logged and answered; the process
// goes on, and the next call builds again, so a mended sealConfig.json counts without a
// restart.
Result<SealManager*> SealManagerOf(context::Env& env);
// Gives env its manager; false when it has one already (built or given).
bool UseSealManager(context::Env& env, std::shared_ptr<SealManager> manager);

}  // namespace mw::seal::manager
