#include "mwservice/seal/manager/seal_manager.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mwservice/cloud/api/cloud_client.h"
#include "mwservice/seal/context/cloudseal/cloud_context.h"
#include "mwservice/seal/context/compose/compose_context.h"
#include "mwservice/seal/context/net/net_context.h"
#include "mwservice/seal/context/oes/oes_context.h"
#include "mwservice/seal/context/priority/priority_context.h"
#include "mwservice/seal/context/seal_env.h"
#include "mwservice/seal/context/stand_alone/local_providers.h"
#include "mwservice/seal/context/stand_alone/stand_alone_context.h"
#include "mwservice/seal/context/zsp/zsp_context.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/plugin/oes/oes_plugin.h"
#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"
#include "mwservice/svs/tcp/svs_client.h"

namespace mw::seal::manager {

namespace {

constexpr const char* kNoContext = "印章环境不存在";
constexpr const char* kBadKind = "不支持的印章环境类型";

std::string Bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += names[i];
  }
  return out + "]";
}

const std::string& NameOf(const ContextRecord& r) {
  return std::visit([](const auto& c) -> const std::string& { return c.Name; }, r);
}

// The verifier names of a record; composites have none.
std::pair<std::string, std::string> VerifierNames(const ContextRecord& r) {
  return std::visit(
      [](const auto& c) -> std::pair<std::string, std::string> {
        if constexpr (requires { c.CertVerifyName; }) return {c.CertVerifyName, c.SealVerifyName};
        return {};
      },
      r);
}

template <class T>
const T* As(const ContextRecord& r) {
  return std::get_if<T>(&r);
}

std::shared_ptr<cloud::api::ZavroCloudClient> CloudClient(const std::string& url,
                                                          const std::string& appId,
                                                          const std::string& appKey, bool debug) {
  std::shared_ptr<cloud::api::ZavroCloudClient> c = cloud::api::NewCloudClient(url, appId, appKey);
  c->SetDebug(debug);
  return c;
}

}  // namespace

// --- Verifiers -------------------------------------------------------------------------------

Result<std::unique_ptr<common::provider::CertVerifier>> NewCertVerify(
    const config::CertVerify& entry) {
  if (entry.Type == "local")
    return std::make_unique<context::stand_alone::CertVerifyLocal>(entry.Chains);
  if (entry.Type == "svs")
    return std::make_unique<svs::tcp::CertVerifySvs>(svs::tcp::SvsClient(entry.Url));
  if (entry.Type == "sealService")
    return std::make_unique<context::net::CertVerifyNet>(
        context::net::SealServiceClient(entry.Url));
  if (entry.Type == "cloud")
    return std::make_unique<context::cloudseal::CertVerifyCloud>(
        CloudClient(entry.Url, entry.AppId, entry.AppKey, false));
  return Fail("不支持的证书验证类型" + entry.Type);
}

Result<std::unique_ptr<common::provider::SealVerifier>> NewSealVerify(
    const config::SealVerify& entry,
    const std::map<std::string, std::unique_ptr<common::provider::CertVerifier>>& certVerifiers) {
  if (entry.Type == "local") {
    auto it = certVerifiers.find(entry.CertVerifyName);
    if (entry.CertVerifyName.empty() || it == certVerifiers.end())
      return Fail("未找到的证书验证名称" + entry.CertVerifyName);
    return std::make_unique<context::stand_alone::SealVerifyLocal>(it->second.get());
  }
  if (entry.Type == "sealService")
    return std::make_unique<context::net::SealVerifyNet>(
        context::net::SealServiceClient(entry.Url));
  if (entry.Type == "cloud")
    return std::make_unique<context::cloudseal::SealVerifyCloud>(
        CloudClient(entry.Url, entry.AppId, entry.AppKey, false));
  return Fail("不支持的印章验证类型" + entry.Type);
}

// --- Contexts --------------------------------------------------------------------------------

context::SealContext* SealManager::find(const std::string& name) const {
  auto it = contexts_.find(name);
  return it == contexts_.end() ? nullptr : &it->second->Context();
}

Result<std::vector<context::SealContext*>> SealManager::findAll(
    const std::vector<std::string>& names) const {
  std::vector<context::SealContext*> out;
  for (const auto& n : names) {
    context::SealContext* c = find(n);
    if (!c) return Fail(n);
    out.push_back(c);
  }
  return out;
}

SealManager::SealManager()
    : zspPlugins_(std::make_unique<plugin::zsp::ZspPlugins>()),
      oesPlugins_(std::make_unique<plugin::oes::OesPlugins>()) {}

SealManager::~SealManager() = default;

Result<std::unique_ptr<context::SealContext>> SealManager::makeContext(
    SealContextType kind, const ContextRecord& record) {
  const auto [certName, sealName] = VerifierNames(record);
  auto cv = certVerifiers_.find(certName);
  auto sv = sealVerifiers_.find(sealName);
  common::provider::CertVerifier* certVerify =
      cv == certVerifiers_.end() ? nullptr : cv->second.get();
  common::provider::SealVerifier* sealVerify =
      sv == sealVerifiers_.end() ? nullptr : sv->second.get();
  switch (kind) {
    case SealContextType::StandAlone:
      if (auto* c = As<config::StandAloneConfig>(record))
        return std::make_unique<context::stand_alone::SealContextStandAlone>(*c, certVerify,
                                                                             sealVerify);
      break;
    case SealContextType::Net:
      if (auto* c = As<config::NetConfig>(record))
        return std::make_unique<context::net::SealContextNet>(*c, certVerify, sealVerify);
      break;
    case SealContextType::Cloud:
      if (auto* c = As<config::CloudConfig>(record)) {
        return std::make_unique<context::cloudseal::SealContextCloud>(
            *c, CloudClient(c->ServerUrl, c->AppId, c->AppKey, c->ApiDebug), certVerify,
            sealVerify);
      }
      break;
    case SealContextType::Zsp:
      if (auto* c = As<config::ZspConfig>(record))
        return std::make_unique<context::zsp::SealContextZsp>(*c, *zspPlugins_, certVerify,
                                                              sealVerify);
      break;
    case SealContextType::Oes:
      if (auto* c = As<config::OesConfig>(record)) {
        context::SealContext* main = nullptr;
        if (!c->MainContext.empty() && !(main = find(c->MainContext))) return Fail(kNoContext);
        return std::make_unique<context::oes::SealContextOes>(*c, *oesPlugins_, certVerify,
                                                              sealVerify, main);
      }
      break;
    case SealContextType::Compose:
    case SealContextType::Priority:
      if (auto* c = As<config::ComposeConfig>(record)) {
        MW_TRY_ASSIGN(auto&& members, findAll(c->Contextes));
        MW_TRY_ASSIGN(auto&& verifying, findAll(c->VerifyContextes));
        if (kind == SealContextType::Compose)
          return std::make_unique<context::compose::SealContextCompose>(*c, members, verifying);
        return std::make_unique<context::priority::SealContextPriority>(*c, members, verifying);
      }
      break;
  }
  return Fail(kBadKind);
}

void SealManager::store(SealContextType kind, std::unique_ptr<context::SealContext> context,
                        const ContextRecord& record, bool isSystem) {
  const std::string& name = NameOf(record);
  auto holder = std::make_shared<SealContextHolder>(kind, std::move(context), isSystem);
  auto& slot = contexts_[name];
  if (slot) retired_.push_back(std::move(slot));
  slot = std::move(holder);
  configs_.insert_or_assign(name, record);
}

Status SealManager::AddContext(int kind, const ContextRecord& record) {
  if (kind < 1 || kind > 7) return Fail(kBadKind);
  const auto type = static_cast<SealContextType>(kind);
  std::unique_lock l(mu_);
  const std::string& name = NameOf(record);
  if (auto it = contexts_.find(name); it != contexts_.end() && it->second->IsSystem)
    return Fail("不允许覆盖系统默认Context");
  if (auto* oes = As<config::OesConfig>(record);
      oes && !oes->MainContext.empty() && !find(oes->MainContext)) {
    return Fail(kNoContext);
  }
  auto context = makeContext(type, record);
  if (!context) {
    // A composite whose member is missing names it; the page hears the fixed text.
    if (type == SealContextType::Compose || type == SealContextType::Priority)
      return Fail(kNoContext);
    return Fail(context.error());
  }
  store(type, std::move(*context), record, false);
  LogInfo("AddContext", "context:" + name);
  return {};
}

namespace {

template <class T>
Result<ContextRecord> Decode(std::string_view text) {
  T record;
  MW_TRY(json::Unmarshal(text, record));
  return ContextRecord(std::move(record));
}

}  // namespace

Status SealManager::AddContextWithJson(int kind, std::string_view text) {
  Result<ContextRecord> record = Fail(kBadKind);
  switch (kind) {
    case 1:
    case 5:
      record = Decode<config::StandAloneConfig>(text);
      break;
    case 2:
      record = Decode<config::NetConfig>(text);
      break;
    case 3:
      record = Decode<config::CloudConfig>(text);
      break;
    case 4:
    case 7:
      record = Decode<config::ComposeConfig>(text);
      break;
    case 6:
      record = Decode<config::OesConfig>(text);
      break;
    default:
      break;
  }
  MW_TRY(record);
  return AddContext(kind, *record);
}

Result<std::optional<context::VerifyProviders>> SealManager::GetVerifyProviders(
    const std::string& certVerifyName, const std::string& sealVerifyName) {
  if (certVerifyName.empty() && sealVerifyName.empty())
    return std::optional<context::VerifyProviders>{};
  context::VerifyProviders p;
  if (!certVerifyName.empty()) {
    MW_TRY_ASSIGN(auto&& c, GetCertVerify(certVerifyName));
    p.CertVerifier = c;
  }
  if (!sealVerifyName.empty()) {
    MW_TRY_ASSIGN(auto&& s, GetSealVerify(sealVerifyName));
    p.SealVerifier = s;
  }
  return std::optional<context::VerifyProviders>(p);
}

Result<std::shared_ptr<SealContextHolder>> SealManager::GetContext(const std::string& name) const {
  std::shared_lock l(mu_);
  auto it = contexts_.find(name);
  if (it == contexts_.end()) return Fail(kNoContext);
  return it->second;
}

Result<json::Value> SealManager::GetContextConfig(const std::string& name) const {
  std::shared_lock l(mu_);
  auto it = configs_.find(name);
  if (it == configs_.end()) return Fail(kNoContext);
  auto v = std::visit([](const auto& c) { return json::Parse(json::ToJson(c)); }, it->second);
  MW_TRY(v);
  if (auto* key = json::FindMember(*v, "app-key")) *key = "**********";
  return v;
}

std::vector<std::pair<std::string, SealContextType>> SealManager::GetContexts() const {
  std::shared_lock l(mu_);
  std::vector<std::pair<std::string, SealContextType>> out;
  for (const auto& [name, holder] : contexts_) out.emplace_back(name, holder->ContextType);
  return out;
}

Result<common::provider::CertVerifier*> SealManager::GetCertVerify(const std::string& name) const {
  auto it = certVerifiers_.find(name);
  if (it == certVerifiers_.end()) return Fail("证书验证实例不存在");
  return it->second.get();
}

Result<common::provider::SealVerifier*> SealManager::GetSealVerify(const std::string& name) const {
  auto it = sealVerifiers_.find(name);
  if (it == sealVerifiers_.end()) return Fail("印章验证实例不存在");
  return it->second.get();
}

// --- The build from the file -----------------------------------------------------------------

namespace {

constexpr const char* kTag = "NewSealManager";

}  // namespace

Result<std::unique_ptr<SealManager>> NewSealManager() {
  LogInfo(kTag, "begin init seal contextes...");
  MW_TRY_ASSIGN(auto&& cfg, config::LoadConfig());
  auto m = std::make_unique<SealManager>();

  for (const auto& e : cfg.CertVerifies) {
    MW_TRY_ASSIGN(auto&& v, NewCertVerify(e));
    m->certVerifiers_[e.Name] = std::move(v);
    LogInfo(kTag, "create certVerifier" + e.Name);
  }
  for (const auto& e : cfg.SealVerifies) {
    MW_TRY_ASSIGN(auto&& v, NewSealVerify(e, m->certVerifiers_));
    m->sealVerifiers_[e.Name] = std::move(v);
    LogInfo(kTag, "create sealVerifier" + e.Name);
  }

  auto simple = [&](SealContextType kind, const ContextRecord& record) -> Status {
    MW_TRY_ASSIGN(auto&& c, m->makeContext(kind, record));
    m->store(kind, std::move(c), record, true);
    LogInfo(kTag, "context:" + NameOf(record));
    return {};
  };
  for (const auto& e : cfg.StandAlone) MW_TRY(simple(SealContextType::StandAlone, e));
  for (const auto& e : cfg.Net) MW_TRY(simple(SealContextType::Net, e));
  for (const auto& e : cfg.Cloud) MW_TRY(simple(SealContextType::Cloud, e));
  // The plug-ins load whenever their key is there, an empty list included.
  if (cfg.Zsp) {
    m->zspPlugins_->LoadAllZavroSealPlugins(cfg.ZspLoad ? &*cfg.ZspLoad : nullptr);
    for (const auto& e : *cfg.Zsp) MW_TRY(simple(SealContextType::Zsp, e));
  }
  if (cfg.Oes) m->oesPlugins_->LoadAllOesSealPlugins();

  // One pass over the oes list; the names whose main context is not there yet. A second
  // pass logs the entries made earlier.
  auto oesPass = [&](const std::vector<std::string>* only) {
    std::vector<std::string> left;
    for (const auto& e : *cfg.Oes) {
      if (only && std::find(only->begin(), only->end(), e.Name) == only->end()) {
        LogInfo(kTag, "context " + e.Name + " has created");
        continue;
      }
      // The one way an oes entry fails is a main context that does not exist yet.
      auto c = m->makeContext(SealContextType::Oes, e);
      if (!c) {
        LogInfo(kTag, "create context " + e.Name + " not success, depend context " + e.MainContext +
                          " has not created");
        left.push_back(e.Name);
        continue;
      }
      m->store(SealContextType::Oes, std::move(*c), e, true);
      LogInfo(kTag, "context:" + e.Name);
    }
    return left;
  };
  std::vector<std::string> oesLeft;
  if (cfg.Oes) oesLeft = oesPass(nullptr);

  // One pass over a composite list; the names it could not create yet. A second pass logs
  // the compose entries made earlier.
  auto pass = [&](SealContextType kind, const std::vector<config::ComposeConfig>& list,
                  const std::vector<std::string>* only) {
    std::vector<std::string> left;
    for (const auto& e : list) {
      if (only && std::find(only->begin(), only->end(), e.Name) == only->end()) {
        if (kind == SealContextType::Compose) LogInfo(kTag, "context " + e.Name + " has created");
        continue;
      }
      std::vector<std::string> needed = e.Contextes;
      needed.insert(needed.end(), e.VerifyContextes.begin(), e.VerifyContextes.end());
      auto missing = m->findAll(needed);
      if (!missing) {
        if (kind == SealContextType::Compose) {
          LogInfo(kTag, "create context " + e.Name + " not success, depend context " +
                            missing.error().What() + " has not created");
        }
        left.push_back(e.Name);
        continue;
      }
      auto c = m->makeContext(kind, e);
      m->store(kind, std::move(*c), e, true);
      LogInfo(kTag, "context:" + e.Name);
    }
    return left;
  };
  auto compose = pass(SealContextType::Compose, cfg.Compose, nullptr);
  auto priority = pass(SealContextType::Priority, cfg.Priority, nullptr);
  if (!compose.empty()) {
    compose = pass(SealContextType::Compose, cfg.Compose, &compose);
    if (!compose.empty()) return Fail("无法创建签章环境" + Bracketed(compose));
  }
  if (!priority.empty()) {
    priority = pass(SealContextType::Priority, cfg.Priority, &priority);
    if (!priority.empty()) return Fail("无法创建签章环境" + Bracketed(priority));
  }
  // Oes entries still without their main context are left out; their log lines tell why.
  if (!oesLeft.empty()) oesPass(&oesLeft);
  LogInfo(kTag, "end init seal context");
  return m;
}

// --- The environment's manager ---------------------------------------------------------------

Result<SealManager*> SealManagerOf(context::Env& env) {
  std::unique_lock lk(env.managerMu);
  auto outcome = [&]() -> Result<SealManager*> {
    if (env.manager) return env.manager.get();
    return Fail(*env.managerError);
  };
  if (env.manager) return env.manager.get();
  if (env.managerBuilding) {
    const uint64_t seen = env.managerBuilds;
    env.managerBuilt.wait(lk, [&] { return env.managerBuilds != seen; });
    return outcome();
  }
  env.managerBuilding = true;
  lk.unlock();
  // Outside the lock: a build reads files and loads plug-ins, and the waiters need none of it.
  auto m = NewSealManager();
  if (!m) log::Line(kTag, m.error());
  lk.lock();
  env.managerBuilding = false;
  ++env.managerBuilds;
  if (m) {
    env.manager = std::move(*m);
    env.managerError.reset();
  } else {
    env.managerError = m.error();
  }
  env.managerBuilt.notify_all();
  return outcome();
}

bool UseSealManager(context::Env& env, std::shared_ptr<SealManager> manager) {
  std::lock_guard lk(env.managerMu);
  if (env.manager || env.managerBuilding) return false;
  env.manager = std::move(manager);
  return true;
}

}  // namespace mw::seal::manager
