#include "mwservice/ws/handler/sealapi/conventions.h"

#include "mwservice/seal/context/cert_id_policies.h"
#include "mwservice/seal/context/seal_env.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::sealapi {

void LogFailure(std::string_view label, const Error& err) {
  seal::LogError(std::string(label), err.What());
}

Result<seal::manager::SealManager*> Manager(const RequestContext& ctx) {
  if (!ctx.env || !ctx.env->seal) return Fail(WebError(ErrSealInit));
  return seal::manager::SealManagerOf(*ctx.env->seal);
}

Result<std::shared_ptr<seal::manager::SealContextHolder>> FindContext(const RequestContext& ctx,
                                                                      const std::string& name,
                                                                      std::string_view label,
                                                                      ContextMiss miss) {
  MW_TRY_ASSIGN(auto* manager, Manager(ctx));
  auto holder = manager->GetContext(name);
  if (holder) return holder;
  if (miss != ContextMiss::NotFound) LogFailure(label, holder.error());
  if (miss == ContextMiss::LoggedInitFailure) return Fail(WebError(ErrSealInit));
  return holder;
}

Result<seal::context::SealItem> FindSeal(seal::manager::SealContextHolder& holder,
                                         const std::string& sealSn, const std::string& certId,
                                         const std::string& ca, std::string_view label) {
  auto item = sealSn.empty() ? holder.SelectSeal(nullptr) : holder.GetSealItem(sealSn, certId, ca);
  if (!item) LogFailure(label, item.error());
  return item;
}

Result<std::optional<seal::context::VerifyProviders>> Verifiers(const RequestContext& ctx,
                                                                const std::string& certVerify,
                                                                const std::string& sealVerify) {
  MW_TRY_ASSIGN(auto* manager, Manager(ctx));
  return manager->GetVerifyProviders(certVerify, sealVerify);
}

Status PinLogin(const seal::context::SealItem& item, std::string_view password,
                std::string_view label) {
  if (password.empty()) return {};
  if (!item.Cert) {
    seal::LogInfo(std::string(label),
                  "seal " + item.SealSn + " has no key certificate: the password is not used");
    return {};
  }
  return item.Login(password);
}

Result<listSealItem> SealItemOf(const seal::context::SealItem& item, const std::string& context) {
  listSealItem out;
  out.sealSn = item.SealSn;
  out.sealName = item.SealName;
  out.context = context;
  if (item.Cert) {
    MW_TRY_ASSIGN(out.certId, item.Cert->GetCertIdMultiCA(*seal::context::GetSealCertIdPolicies()));
    out.certSn = item.Cert->Parsed().serialDecimal;
    out.isCertLogined = item.Cert->CheckLogined();
    out.ca = item.Cert->GetIssuerItem(0).value_or("");
  }
  if (item.PluginInfo) out.plugin = item.PluginInfo->String();
  return out;
}

}  // namespace mw::ws::handler::sealapi
