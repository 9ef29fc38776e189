#pragma once
// What every method of the seal set shares: its decoding with the log line of a failure, the
// context named by the request (and the three answers when there is none), the seal named by
// serial or chosen, and the seal item that listing and choosing return.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/seal/log.h"
#include "mwservice/seal/manager/context_holder.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::seal::manager {
class SealManager;
}

namespace mw::ws::handler::sealapi {

// "seal [ERROR] <label> <text>".
void LogFailure(std::string_view label, const Error& err);

// DecodeParam of the kit; a parameter that does not decode is logged under label with the
// decoder's text. Either failure is 0xE0100002.
template <class T>
Status Decode(RequestContext& ctx, T& req, std::string_view label) {
  return kit::DecodeParam(ctx, req, [&](const Error& err) { LogFailure(label, err); });
}

// What a method answers when the context it names does not exist: each logs "印章环境不存在"
// under its label or not, and answers 0xE0110001 "签章环境初始化失败" or that text (-1).
enum class ContextMiss {
  LoggedInitFailure,  // the listing, choosing, signing and most verifying methods
  LoggedNotFound,     // VerifySealSignature and its batch
  NotFound,           // SelectStamp
};

// The seal manager of the call's environment, built on its first use; a call on an
// environment without a seal part fails with 0xE0110001.
Result<seal::manager::SealManager*> Manager(const RequestContext& ctx);

// The context of that exact name in the environment's seal manager.
Result<std::shared_ptr<seal::manager::SealContextHolder>> FindContext(const RequestContext& ctx,
                                                                      const std::string& name,
                                                                      std::string_view label,
                                                                      ContextMiss miss);

// The seal a method acts on: by serial (with certId and ca when given) among the holder's
// current list, else the holder's choice without filter. A failure is logged under label.
Result<seal::context::SealItem> FindSeal(seal::manager::SealContextHolder& holder,
                                         const std::string& sealSn, const std::string& certId,
                                         const std::string& ca, std::string_view label);

// The verifiers named by certVerify and sealVerify in the seal manager; both empty: none,
// and the context uses its own. An unknown name fails ("证书验证实例不存在" first).
Result<std::optional<seal::context::VerifyProviders>> Verifiers(const RequestContext& ctx,
                                                                const std::string& certVerify,
                                                                const std::string& sealVerify);
inline const seal::context::VerifyProviders* OrNull(
    const std::optional<seal::context::VerifyProviders>& v) {
  return v ? &*v : nullptr;
}

// The login before a signature: none without a password, else the application of the seal's
// certificate with it. A seal without key certificate (a plug-in's or a server's) has none to
// log in to: the password is left unused, with an info line under label.
Status PinLogin(const seal::context::SealItem& item, std::string_view password,
                std::string_view label);

// One seal as ListSeal, SelectSeal and SelectStamp answer it.
struct listSealItem {
  std::string sealSn;
  std::string sealName;
  std::string context;
  std::string certSn;
  bool isCertLogined = false;
  std::string plugin;
  std::string certId;
  std::string ca;
  MW_JSON(listSealItem, MW_F(sealSn), MW_F(sealName), MW_F(context), MW_F(certSn),
          MW_F(isCertLogined), MW_F(plugin), MW_F(certId), MW_F(ca))
};

// The item of a seal, its context named as given; a certificate whose id cannot be worked
// out fails it.
Result<listSealItem> SealItemOf(const seal::context::SealItem& item, const std::string& context);

}  // namespace mw::ws::handler::sealapi
