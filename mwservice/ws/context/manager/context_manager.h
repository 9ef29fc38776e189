#pragma once
// The process's contexts by name, one map per kind, with the default of each kind. Contexts
// are only added or replaced; the defaults are set while the manager is built.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::manager {

class ContextManager {
 public:
  // Four empty maps and no defaults.
  static std::unique_ptr<ContextManager> NewEmptyContextManager();
  // Every entry in order as SetContext stores it; the first error ends the build. An entry
  // marked default makes what its type's map then holds under its name the default (none
  // when the entry made no context).
  static Result<std::unique_ptr<ContextManager>> NewContextManager(
      const std::vector<config::ContextConfig>& entries);

  // Builds the entry's context (before taking the lock) and adds or replaces it under its
  // name. Store and mobile-key entries of other providers are skipped without an error.
  Status SetContext(const config::ContextConfig& entry);

  // Adds or replaces the named context; never moves a default.
  void SetVerify(const std::string& name, std::shared_ptr<VerifyContext> c);
  void SetTimeStamp(const std::string& name, std::shared_ptr<TimeStampContext> c);
  void SetStore(const std::string& name, std::shared_ptr<StoreContext> c);
  void SetMKey(const std::string& name, std::shared_ptr<MKeyContext> c);
  // The default becomes what the map holds under the name now, or none.
  void SetDefaultVerify(const std::string& name);
  void SetDefaultTimeStamp(const std::string& name);
  void SetDefaultStore(const std::string& name);
  void SetDefaultMKey(const std::string& name);

  // A non-empty name: that context ("找不到验证环境" + name); an empty one: the default
  // ("没有配置默认验证环境").
  Result<std::shared_ptr<VerifyContext>> GetVerify(std::string_view name) const;
  // The same with "找不到时间戳环境" and "没有配置默认时间戳环境".
  Result<std::shared_ptr<TimeStampContext>> GetTimeStamp(std::string_view name) const;
  // "找不到证据存储环境" / "没有配置默认证据存储环境".
  Result<std::shared_ptr<StoreContext>> GetStore(std::string_view name) const;
  // "找不到移动证书环境" / "没有配置默认移动证书环境".
  Result<std::shared_ptr<MKeyContext>> GetMKey(std::string_view name) const;

  // Types "verify", "timestamp", "store", "mkey"; any other: "不支持的环境类型:<type>".
  Result<bool> HasContext(std::string_view type) const;
  Result<bool> HasContextWithName(std::string_view type, std::string_view name) const;

 private:
  template <class C>
  using Map = std::map<std::string, std::shared_ptr<C>, std::less<>>;

  mutable std::shared_mutex mu_;
  Map<VerifyContext> verify_;
  Map<TimeStampContext> timeStamp_;
  Map<StoreContext> store_;
  Map<MKeyContext> mKey_;
  std::shared_ptr<VerifyContext> defaultVerify_;
  std::shared_ptr<TimeStampContext> defaultTimeStamp_;
  std::shared_ptr<StoreContext> defaultStore_;
  std::shared_ptr<MKeyContext> defaultMKey_;
};

}  // namespace mw::ws::context::manager
