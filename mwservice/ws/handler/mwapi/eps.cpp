#include "mwservice/ws/handler/mwapi/eps.h"

#include <optional>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::AppPtr;
using middleware::Bytes;
using middleware::CertPtr;

bool EpsKeyIndex(int64_t index) { return index == 162 || index == 166; }

// With a password the certificate's application logs in first; without one nothing is asked.
Status tryCertLogin(const CertPtr& cert, const common::Secret& password) {
  if (password.empty()) return {};
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  return middleware::Login(*app, password.view());
}

// The signing certificate by serial, logged in with the page's password when it gives one.
Result<CertPtr> EpsCert(const RequestContext& ctx, const std::string& sn,
                        const common::Secret& password) {
  auto cert = kit::getSignCertBySn(ctx, sn);
  MW_TRY(cert);
  MW_TRY(tryCertLogin(*cert, password));
  return cert;
}

Result<AppPtr> AppOf(const CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  return app;
}

Result<middleware::skf::SKFDriver*> DriverOf(const middleware::App& app) {
  auto device = app.GetDevice();
  if (!device || app.HApp() == 0) return Fail(middleware::RemovedError());
  return device->Driver().get();
}

enum class EpsOp { Encrypt, Decrypt, Mac };

Result<Bytes> EpsCipher(RequestContext& ctx, EpsOp op) {
  epsCipherRequest req;
  MW_TRY(kit::DecodeParam(ctx, req));
  if (!EpsKeyIndex(req.keyIndex) || kit::Missing(req.inputData)) return Fail(kit::ParamError());
  MW_TRY_ASSIGN(auto&& cert, EpsCert(ctx, req.sn, req.password));
  MW_TRY_ASSIGN(auto&& alg, getEpsSymAlg(req.alg));
  middleware::EpsParam p;
  p.KeyIndex = req.keyIndex;
  p.AlgId = alg;
  if (!req.iv.empty()) {
    MW_TRY_ASSIGN(auto&& iv, Unb64(req.iv));
    p.Iv = std::move(iv);
  }
  p.DivCount = static_cast<uint32_t>(req.divCount);
  if (req.divCount != 0 && !req.divComponent.empty()) {
    MW_TRY_ASSIGN(auto&& div, Unb64(req.divComponent));
    p.DivComponent = std::move(div);
  } else if (op != EpsOp::Encrypt) {
    // Decryption and MAC have always passed a single zero byte here; encryption passes none.
    p.DivComponent = Bytes{0};
  }
  MW_TRY_ASSIGN(auto&& input, Unb64(req.inputData));
  MW_TRY_ASSIGN(auto&& app, AppOf(cert));
  switch (op) {
    case EpsOp::Encrypt:
      return middleware::EpsEncrypt(*app, p, input);
    case EpsOp::Decrypt:
      return middleware::EpsDecrypt(*app, p, input);
    case EpsOp::Mac:
      break;
  }
  return middleware::EpsMac(*app, p, input);
}

}  // namespace

std::string EpsEncrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptResponse> {
    MW_TRY_ASSIGN(auto&& out, EpsCipher(ctx, EpsOp::Encrypt));
    encryptResponse r;
    r.encryptData = B64(out);
    return r;
  });
}

// Decryption and MAC both answer `data`.
static std::string EpsDataReply(RequestContext& ctx, EpsOp op) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    MW_TRY_ASSIGN(auto&& out, EpsCipher(ctx, op));
    decryptResponse r;
    r.data = B64(out);
    return r;
  });
}

std::string EpsDecrypt(RequestContext& ctx) { return EpsDataReply(ctx, EpsOp::Decrypt); }
std::string EpsMac(RequestContext& ctx) { return EpsDataReply(ctx, EpsOp::Mac); }

std::string EpsImportSymmKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    epsImportSymmKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (!EpsKeyIndex(req.keyIndex) || req.key.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& cert, EpsCert(ctx, req.sn, req.password));
    MW_TRY_ASSIGN(auto&& wrapped, Unb64(req.key.view()));
    auto c = cert->GetContainer();
    if (!c) return Fail(middleware::RemovedError());
    if (auto st = middleware::EpsImportSymmKey(*c, req.keyIndex, wrapped); !st) {
      return Fail(st.error());
    }
    return Response{};
  });
}

std::string EpsReadESealData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    epsReadESealDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (!EpsKeyIndex(req.keyIndex)) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& cert, EpsCert(ctx, req.sn, req.password));
    MW_TRY_ASSIGN(auto&& alg, getEpsSymAlg(req.alg));
    MW_TRY_ASSIGN(auto&& app, AppOf(cert));
    MW_TRY_ASSIGN(auto&& driver, DriverOf(*app));
    MW_TRY_ASSIGN(auto&& data, driver->EpsReadESealData(app->HApp(), req.keyIndex, alg, 0));
    decryptResponse r;
    r.data = B64(data);
    return r;
  });
}

std::string EpsWriteESealData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    epsWriteESealDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cert, EpsCert(ctx, req.sn, req.password));
    MW_TRY_ASSIGN(auto&& data, Unb64(req.sealData));
    MW_TRY_ASSIGN(auto&& app, AppOf(cert));
    MW_TRY_ASSIGN(auto&& driver, DriverOf(*app));
    if (auto st = driver->EpsWriteESealData(app->HApp(), data, 0); !st) {
      return Fail(st.error());
    }
    return Response{};
  });
}

}  // namespace mw::ws::handler::mwapi
