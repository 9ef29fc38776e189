#include "mwservice/ws/handler/webseal/hand_sign.h"

#include <utility>
#include <vector>

#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/pmr1/pmr1_config.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/sealapi/handsign.h"
#include "mwservice/ws/handler/webseal/conventions.h"
#include "mwservice/ws/handler/webseal/records.h"

namespace mw::ws::handler::webseal {

namespace {

using middleware::CertPtr;

constexpr std::string_view kLabel = "HandSign";

// The signing certificates the configured filters keep; settings that cannot be read keep
// every one.
std::vector<CertPtr> Candidates(const Result<pmr1::Pmr1Config>& cfg) {
  auto certs = middleware::GetCerts(middleware::CertKindSign);
  if (!cfg) return certs;
  const sealapi::CertFilters filters{cfg->deviceFilter, cfg->certCnFilter};
  std::erase_if(certs, [&](const CertPtr& c) { return !sealapi::PassesFilters(*c, filters); });
  return certs;
}

// A configured PIN is used whether the key is logged in or not, and its failure answers.
Status ConfiguredLogin(const middleware::Cert& cert, const Result<pmr1::Pmr1Config>& cfg) {
  if (!cfg || cfg->password.empty()) return {};
  auto app = cert.GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
  return middleware::Login(*app, cfg->password);
}

}  // namespace

std::string HandSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<resultResponse> {
    handSignRequest req;
    MW_TRY(Decode(ctx, req, kLabel));
    MW_TRY_ASSIGN(auto* env, WebSeal(ctx));
    const auto cfg = pmr1::GetDefaultPmr1Config();
    MW_TRY_ASSIGN(auto&& cert, kit::chooseCert(ctx, Candidates(cfg), WebError(ErrCertNotFound)));
    MW_TRY_ASSIGN(auto&& holder, sealapi::FindContext(ctx, env->Settings().context, kLabel,
                                                      sealapi::ContextMiss::LoggedInitFailure));
    MW_TRY_ASSIGN(auto&& content, DecodeContent(req.content, 1));
    MW_TRY(ConfiguredLogin(*cert, cfg));
    MW_TRY_ASSIGN(auto&& pic, sealapi::CaptureHandSign(3, req.nzoomsize));
    const seal::context::SignSealParam param;
    MW_TRY_ASSIGN(auto&& result, holder->HandSign(cert->Parsed().serialDecimal, pic,
                                                  crypto::AsBytes(content), &param, nullptr));
    resultResponse r;
    r.result = std::move(result);
    return r;
  });
}

}  // namespace mw::ws::handler::webseal
