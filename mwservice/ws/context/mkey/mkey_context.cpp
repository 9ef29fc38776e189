#include "mwservice/ws/context/mkey/mkey_context.h"

namespace mw::ws::context::mkey {

Result<std::shared_ptr<VqeMKeyContext>> VqeMKeyContext::NewVqeMKeyContext(
    const std::string& name, const std::optional<config::VqeConfig>& c) {
  if (name.empty() || !c) return Fail("缺少VQE配置参数");
  std::string version = c->version.empty() ? "v2" : c->version;
  if (version != "v1" && version != "v2") return Fail("不支持的VQE版本:" + c->version);
  return std::make_shared<VqeMKeyContext>(name, *c, version);
}

VqeMKeyContext::VqeMKeyContext(std::string name, config::VqeConfig c, std::string version)
    : name_(std::move(name)),
      c_(std::move(c)),
      manager_(c_.name, c_.url, std::move(version), c_.appId) {}

VqeMKeyContext::OrderSettings VqeMKeyContext::Settings(const std::string& op) const {
  auto it = c_.orders.find(op);
  if (it == c_.orders.end()) return {};
  const auto& o = it->second;
  return {vqe::manager::VQECreateOrderParam{o.transType, o.qrCodeType},
          vqe::manager::VQEUiParam{o.title, o.qrCodeMessage, o.pushMessage}};
}

namespace {
template <class T>
const T* Ptr(const std::optional<T>& o) {
  return o ? &*o : nullptr;
}
}  // namespace

Result<LoginResult> VqeMKeyContext::Login(ByteView random) {
  auto s = Settings("login");
  MW_TRY_ASSIGN(auto&& r, manager_.Login(random, Ptr(s.param), Ptr(s.ui)));
  return LoginResult{r.Cert, r.Signature, r.UserId};
}

Result<SignResult> VqeMKeyContext::Sign(ByteView data, std::string_view userId) {
  auto s = Settings("sign");
  MW_TRY_ASSIGN(auto&& r, manager_.Sign(data, std::string(userId), Ptr(s.param), Ptr(s.ui)));
  return SignResult{r.Cert, r.Signature};
}

Result<CommonLoginResult> VqeMKeyContext::CommonLogin(ByteView random, std::string_view appName,
                                                      std::string_view loginType) {
  auto s = Settings("login");
  MW_TRY_ASSIGN(auto&& r, manager_.CommonLogin(random, std::string(appName), std::string(loginType),
                                               Ptr(s.param), Ptr(s.ui)));
  CommonLoginToken token{std::string(appName), r.Type, r.UserId, r.Type == "mkey" ? name_ : ""};
  MW_TRY_ASSIGN(auto&& text, json::Marshal(token));
  return CommonLoginResult{r.Cert, r.Signature, r.Type, r.UserId, std::move(text)};
}

}  // namespace mw::ws::context::mkey
