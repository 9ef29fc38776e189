#include "mwservice/ws/handler/sealapi/handsign.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/pmr1/enroll_client.h"
#include "mwservice/pmr1/pmr1_config.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/sealapi/signing.h"

namespace mw::ws::handler::sealapi {

namespace {

using middleware::CertPtr;

constexpr std::string_view kLabel = "HandSign";

// The request's filters; when it sets neither, the configured ones (none when the settings
// cannot be read).
CertFilters FiltersOf(const handSignRequest& req) {
  if (!req.deviceFilter.empty() || !req.certCnFilter.empty()) {
    return {req.deviceFilter, req.certCnFilter};
  }
  auto cfg = pmr1::GetDefaultPmr1Config();
  if (!cfg) return {};
  return {cfg->deviceFilter, cfg->certCnFilter};
}

// By serial among all signing certificates, filters unused; else the filtered ones, the
// chooser deciding among several.
Result<CertPtr> ChooseCert(const RequestContext& ctx, const handSignRequest& req) {
  if (!req.certSn.empty()) return kit::getSignCertBySn(ctx, req.certSn);
  auto certs = middleware::GetCerts(middleware::CertKindSign);
  const CertFilters filters = FiltersOf(req);
  std::erase_if(certs, [&](const CertPtr& c) { return !PassesFilters(*c, filters); });
  return kit::chooseCert(ctx, certs, WebError(ErrCertNotFound));
}

// The request's PIN, whose failure answers; without one a key not logged in is tried once
// with the configured PIN, and whatever that gives, the method goes on.
Status Login(const middleware::Cert& cert, const common::Secret& password) {
  auto app = cert.GetApp();
  if (!password.empty()) {
    if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
    return middleware::Login(*app, password);
  }
  if (!app || app->CheckLogined()) return {};
  auto cfg = pmr1::GetDefaultPmr1Config();
  if (cfg && !cfg->password.empty()) (void)middleware::Login(*app, cfg->password);
  return {};
}

}  // namespace

bool PassesFilters(const middleware::Cert& cert, const CertFilters& filters) {
  if (!filters.device.empty()) {
    auto device = cert.GetDevice();
    if (!device || device->Driver()->DeviceName != filters.device) return false;
  }
  return filters.cn.empty() || cert.GetSubjectItem(0).value_or("").starts_with(filters.cn);
}

Result<seal::asn1::HandSignPicInfo> CaptureHandSign(int32_t handSignType, int32_t zoomSize) {
  MW_TRY_ASSIGN(auto&& client, pmr1::NewEnrollClient("service"));
  MW_TRY_ASSIGN(auto&& image, client->Enroll(handSignType == 0 ? 3 : handSignType,
                                             zoomSize == 0 ? 100 : zoomSize));
  if (image.empty()) return Fail("没有获取到用户签字图片");
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(image));
  seal::asn1::HandSignPicInfo pic;
  pic.Image.assign(bytes.begin(), bytes.end());
  return pic;
}

std::string HandSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signSealSignatureResponse> {
    handSignRequest req;
    MW_TRY(Decode(ctx, req, "handSignRequest"));
    // The choice comes first: a chooser may have been answered before the context is missed.
    MW_TRY_ASSIGN(auto&& cert, ChooseCert(ctx, req));
    MW_TRY_ASSIGN(auto&& holder,
                  FindContext(ctx, req.context, kLabel, ContextMiss::LoggedInitFailure));
    MW_TRY_ASSIGN(auto&& data,
                  common::GetDataTaking(std::move(req.data), req.dataFormat, req.charset));
    MW_TRY(Login(*cert, req.password));
    MW_TRY_ASSIGN(auto&& verifiers, Verifiers(ctx, req.certVerify, ""));
    MW_TRY_ASSIGN(auto&& pic, CaptureHandSign(req.handSignType, req.zoomSize));
    seal::context::SignSealParam param;
    param.EnableTimeStamp = req.enableTimeStamp;
    param.SignAlg = req.signAlg;
    MW_TRY_ASSIGN(auto&& sig, holder->HandSign(cert->Parsed().serialDecimal, pic,
                                               crypto::AsBytes(data), &param, OrNull(verifiers)));
    return signSealSignatureResponse{{}, std::move(sig)};
  });
}

}  // namespace mw::ws::handler::sealapi
