#include "mwservice/ws/context/manager/context_manager.h"

#include <functional>
#include <mutex>
#include <variant>

#include "mwservice/ws/context/manager/built_hook.h"
#include "mwservice/ws/context/mkey/mkey_context.h"
#include "mwservice/ws/context/store/store_context.h"
#include "mwservice/ws/context/timestamping/cloud_timestamp_context.h"
#include "mwservice/ws/context/timestamping/timestamp_context.h"
#include "mwservice/ws/context/verify/cloud_verify_context.h"
#include "mwservice/ws/context/verify/local_verify_context.h"
#include "mwservice/ws/context/verify/svs_verify_context.h"

namespace mw::ws::context::manager {

namespace {

template <class C, class M>
Result<std::shared_ptr<C>> Lookup(const M& map, const std::shared_ptr<C>& def,
                                  std::string_view name, const char* notFound,
                                  const char* noDefault) {
  if (name.empty()) {
    if (!def) return Fail(noDefault);
    return def;
  }
  auto it = map.find(name);
  if (it == map.end()) return Fail(notFound + std::string(name));
  return it->second;
}

bool KnownType(std::string_view type) {
  return type == "verify" || type == "timestamp" || type == "store" || type == "mkey";
}

Error UnknownType(std::string_view type) {
  return Error::Text("不支持的环境类型:" + std::string(type));
}

// What one entry builds: a context of one of the four kinds, or nothing (a skipped entry).
using Built =
    std::variant<std::monostate, std::shared_ptr<VerifyContext>, std::shared_ptr<TimeStampContext>,
                 std::shared_ptr<StoreContext>, std::shared_ptr<MKeyContext>>;

Error UnsupportedProvider(const config::ContextConfig& e) {
  return Error::Text("不支持的Context:" + e.type + " Provider类型" + e.provider);
}

bool HasCloudUrl(const config::ContextConfig& e) {
  return !e.name.empty() && e.cloud && !e.cloud->url.empty();
}

constexpr const char* kNoCloud = "缺少密码云配置参数";

Result<Built> Build(const config::ContextConfig& e) {
  if (e.type == "verify") {
    if (e.provider == "svs") {
      if (e.name.empty() || !e.svs || e.svs->addr.empty()) return Fail("缺少SVS配置参数");
      return Built(std::make_shared<verify::SvsVerifyContext>(e.name, *e.svs));
    }
    if (e.provider == "cloud") {
      if (!HasCloudUrl(e)) return Fail(kNoCloud);
      return Built(std::make_shared<verify::CloudVerifyContext>(e.name, *e.cloud));
    }
    if (e.provider == "local")
      return Built(std::make_shared<verify::LocalVerifyContext>(e.name, e.local));
    return tl::unexpected(UnsupportedProvider(e));
  }
  if (e.type == "timestamp") {
    if (e.provider == "ts") {
      if (e.name.empty() || !e.ts) return Fail("缺少时间戳配置参数");
      return Built(std::make_shared<timestamping::TsTimeStampContext>(e.name, *e.ts));
    }
    if (e.provider == "cloud") {
      if (!HasCloudUrl(e)) return Fail(kNoCloud);
      return Built(std::make_shared<timestamping::CloudTimeStampContext>(e.name, *e.cloud));
    }
    return tl::unexpected(UnsupportedProvider(e));
  }
  if (e.type == "store") {
    if (e.provider == "cloud") {
      if (!HasCloudUrl(e)) return Fail(kNoCloud);
      return Built(std::make_shared<store::CloudStoreContext>(e.name, *e.cloud));
    }
    return Built();
  }
  if (e.type == "mkey") {
    if (e.provider == "vqe") {
      MW_TRY_ASSIGN(auto&& c, mkey::VqeMKeyContext::NewVqeMKeyContext(e.name, e.vqe));
      return Built(std::shared_ptr<MKeyContext>(std::move(c)));
    }
    return Built();
  }
  return Fail("不支持的Context类型" + e.type);
}

std::function<void(const config::ContextConfig&)>& BuiltHook() {
  static std::function<void(const config::ContextConfig&)> hook;
  return hook;
}

}  // namespace

std::unique_ptr<ContextManager> ContextManager::NewEmptyContextManager() {
  return std::make_unique<ContextManager>();
}

void ContextManager::SetVerify(const std::string& name, std::shared_ptr<VerifyContext> c) {
  std::unique_lock lk(mu_);
  verify_[name] = std::move(c);
}

void ContextManager::SetTimeStamp(const std::string& name, std::shared_ptr<TimeStampContext> c) {
  std::unique_lock lk(mu_);
  timeStamp_[name] = std::move(c);
}

void ContextManager::SetStore(const std::string& name, std::shared_ptr<StoreContext> c) {
  std::unique_lock lk(mu_);
  store_[name] = std::move(c);
}

void ContextManager::SetMKey(const std::string& name, std::shared_ptr<MKeyContext> c) {
  std::unique_lock lk(mu_);
  mKey_[name] = std::move(c);
}

Status ContextManager::SetContext(const config::ContextConfig& entry) {
  MW_TRY_ASSIGN(auto&& built, Build(entry));
  if (BuiltHook()) BuiltHook()(entry);
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<VerifyContext>>) {
          SetVerify(entry.name, std::move(c));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TimeStampContext>>) {
          SetTimeStamp(entry.name, std::move(c));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<StoreContext>>) {
          SetStore(entry.name, std::move(c));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<MKeyContext>>) {
          SetMKey(entry.name, std::move(c));
        }
      },
      built);
  return {};
}

Result<std::unique_ptr<ContextManager>> ContextManager::NewContextManager(
    const std::vector<config::ContextConfig>& entries) {
  auto m = NewEmptyContextManager();
  for (const auto& e : entries) {
    MW_TRY(m->SetContext(e));
    if (!e.isDefault) continue;
    // Chosen by type alone; a skipped entry leaves the type without a default.
    std::unique_lock lk(m->mu_);
    auto pick = [&](const auto& map, auto& def) {
      auto it = map.find(e.name);
      def = it == map.end() ? nullptr : it->second;
    };
    if (e.type == "verify") pick(m->verify_, m->defaultVerify_);
    if (e.type == "timestamp") pick(m->timeStamp_, m->defaultTimeStamp_);
    if (e.type == "store") pick(m->store_, m->defaultStore_);
    if (e.type == "mkey") pick(m->mKey_, m->defaultMKey_);
  }
  return m;
}

void ContextManager::SetDefaultVerify(const std::string& name) {
  std::unique_lock lk(mu_);
  auto it = verify_.find(name);
  defaultVerify_ = it == verify_.end() ? nullptr : it->second;
}

void ContextManager::SetDefaultTimeStamp(const std::string& name) {
  std::unique_lock lk(mu_);
  auto it = timeStamp_.find(name);
  defaultTimeStamp_ = it == timeStamp_.end() ? nullptr : it->second;
}

void ContextManager::SetDefaultStore(const std::string& name) {
  std::unique_lock lk(mu_);
  auto it = store_.find(name);
  defaultStore_ = it == store_.end() ? nullptr : it->second;
}

void ContextManager::SetDefaultMKey(const std::string& name) {
  std::unique_lock lk(mu_);
  auto it = mKey_.find(name);
  defaultMKey_ = it == mKey_.end() ? nullptr : it->second;
}

void SetBuiltHookForTesting(std::function<void(const config::ContextConfig&)> hook) {
  BuiltHook() = std::move(hook);
}

Result<std::shared_ptr<VerifyContext>> ContextManager::GetVerify(std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(verify_, defaultVerify_, name, "找不到验证环境", "没有配置默认验证环境");
}

Result<std::shared_ptr<TimeStampContext>> ContextManager::GetTimeStamp(
    std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(timeStamp_, defaultTimeStamp_, name, "找不到时间戳环境", "没有配置默认时间戳环境");
}

Result<std::shared_ptr<StoreContext>> ContextManager::GetStore(std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(store_, defaultStore_, name, "找不到证据存储环境", "没有配置默认证据存储环境");
}

Result<std::shared_ptr<MKeyContext>> ContextManager::GetMKey(std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(mKey_, defaultMKey_, name, "找不到移动证书环境", "没有配置默认移动证书环境");
}

Result<bool> ContextManager::HasContext(std::string_view type) const {
  if (!KnownType(type)) return tl::unexpected(UnknownType(type));
  std::shared_lock lk(mu_);
  if (type == "verify") return !verify_.empty();
  if (type == "timestamp") return !timeStamp_.empty();
  if (type == "store") return !store_.empty();
  return !mKey_.empty();
}

Result<bool> ContextManager::HasContextWithName(std::string_view type,
                                                std::string_view name) const {
  if (!KnownType(type)) return tl::unexpected(UnknownType(type));
  std::shared_lock lk(mu_);
  if (type == "verify") return verify_.find(name) != verify_.end();
  if (type == "timestamp") return timeStamp_.find(name) != timeStamp_.end();
  if (type == "store") return store_.find(name) != store_.end();
  return mKey_.find(name) != mKey_.end();
}

}  // namespace mw::ws::context::manager
