#include "mwservice/ws/context/manager/context_manager.h"

#include <mutex>

namespace mw::context {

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

std::mutex currentMu;
std::shared_ptr<ContextManager>& Current() {
  static std::shared_ptr<ContextManager> m = ContextManager::NewEmptyContextManager();
  return m;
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

Result<std::shared_ptr<VerifyContext>> ContextManager::GetVerify(std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(verify_, defaultVerify_, name, "找不到验证环境", "没有配置默认验证环境");
}

Result<std::shared_ptr<TimeStampContext>> ContextManager::GetTimeStamp(
    std::string_view name) const {
  std::shared_lock lk(mu_);
  return Lookup(timeStamp_, defaultTimeStamp_, name, "找不到时间戳环境", "没有配置默认时间戳环境");
}

Result<bool> ContextManager::HasContext(std::string_view type) const {
  if (!KnownType(type)) return tl::unexpected(UnknownType(type));
  std::shared_lock lk(mu_);
  if (type == "verify") return !verify_.empty();
  if (type == "timestamp") return !timeStamp_.empty();
  return false;
}

Result<bool> ContextManager::HasContextWithName(std::string_view type,
                                                std::string_view name) const {
  if (!KnownType(type)) return tl::unexpected(UnknownType(type));
  std::shared_lock lk(mu_);
  if (type == "verify") return verify_.find(name) != verify_.end();
  if (type == "timestamp") return timeStamp_.find(name) != timeStamp_.end();
  return false;
}

std::shared_ptr<ContextManager> CurrentContextManager() {
  std::lock_guard lk(currentMu);
  return Current();
}

void SetCurrentContextManager(std::shared_ptr<ContextManager> m) {
  std::lock_guard lk(currentMu);
  Current() = std::move(m);
}

}  // namespace mw::context
