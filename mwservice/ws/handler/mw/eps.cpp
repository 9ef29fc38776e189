#include "mwservice/ws/handler/mw/eps.h"

#include <optional>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/name_tables.h"
#include "mwservice/ws/handler/mw/selection.h"
#include "mwservice/ws/handler/mw/session_keys.h"

namespace mw::handler::mwapi {

namespace {

using middleware::AppPtr;
using middleware::Bytes;
using middleware::CertPtr;

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Result<Bytes> Unb64(std::string_view text) {
  auto raw = common::Base64Decode(text);
  if (!raw) return Fail(raw.error());
  Bytes out(raw->begin(), raw->end());
  common::WipeString(*raw);
  return out;
}

bool EpsKeyIndex(int64_t index) { return index == 162 || index == 166; }

// With a password the certificate's application logs in first; without one nothing is asked.
Status tryCertLogin(const CertPtr& cert, const common::Secret& password) {
  if (password.empty()) return {};
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  return middleware::Login(*app, password.view());
}

// The signing certificate by serial, logged in with the page's password when it gives one.
Result<CertPtr> EpsCert(const std::string& sn, const common::Secret& password) {
  auto cert = getSignCertBySn(sn);
  if (!cert) return Fail(cert.error());
  if (auto st = tryCertLogin(*cert, password); !st) return Fail(st.error());
  return cert;
}

Result<AppPtr> AppOf(const CertPtr& cert) {
  auto app = cert->GetApp();
  if (!app) return Fail(middleware::RemovedError());
  return app;
}

Result<skf::SKFDriver*> DriverOf(const middleware::App& app) {
  auto device = app.GetDevice();
  if (!device || app.HApp() == 0) return Fail(middleware::RemovedError());
  return device->Driver().get();
}

enum class EpsOp { Encrypt, Decrypt, Mac };

Result<Bytes> EpsCipher(RequestContext& ctx, EpsOp op) {
  epsCipherRequest req;
  if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
  if (!EpsKeyIndex(req.keyIndex) || Missing(req.inputData)) return Fail(ParamError());
  auto cert = EpsCert(req.sn, req.password);
  if (!cert) return Fail(cert.error());
  auto alg = getEpsSymAlg(req.alg);
  if (!alg) return Fail(alg.error());
  middleware::EpsParam p;
  p.KeyIndex = req.keyIndex;
  p.AlgId = *alg;
  if (!req.iv.empty()) {
    auto iv = Unb64(req.iv);
    if (!iv) return Fail(iv.error());
    p.Iv = std::move(*iv);
  }
  p.DivCount = static_cast<uint32_t>(req.divCount);
  if (req.divCount != 0 && !req.divComponent.empty()) {
    auto div = Unb64(req.divComponent);
    if (!div) return Fail(div.error());
    p.DivComponent = std::move(*div);
  } else if (op != EpsOp::Encrypt) {
    // Decryption and MAC have always passed a single zero byte here; encryption passes none.
    p.DivComponent = Bytes{0};
  }
  auto input = Unb64(req.inputData);
  if (!input) return Fail(input.error());
  auto app = AppOf(*cert);
  if (!app) return Fail(app.error());
  switch (op) {
    case EpsOp::Encrypt:
      return middleware::EpsEncrypt(**app, p, *input);
    case EpsOp::Decrypt:
      return middleware::EpsDecrypt(**app, p, *input);
    case EpsOp::Mac:
      break;
  }
  return middleware::EpsMac(**app, p, *input);
}

}  // namespace

std::string EpsEncrypt(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<encryptResponse> {
    auto out = EpsCipher(ctx, EpsOp::Encrypt);
    if (!out) return Fail(out.error());
    encryptResponse r;
    r.encryptData = B64(*out);
    return r;
  });
}

// Decryption and MAC both answer `data`.
static std::string EpsDataReply(RequestContext& ctx, EpsOp op) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    auto out = EpsCipher(ctx, op);
    if (!out) return Fail(out.error());
    decryptResponse r;
    r.data = B64(*out);
    return r;
  });
}

std::string EpsDecrypt(RequestContext& ctx) { return EpsDataReply(ctx, EpsOp::Decrypt); }
std::string EpsMac(RequestContext& ctx) { return EpsDataReply(ctx, EpsOp::Mac); }

std::string EpsImportSymmKey(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<Response> {
    epsImportSymmKeyRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (!EpsKeyIndex(req.keyIndex) || req.key.empty()) return Fail(ParamError());
    auto cert = EpsCert(req.sn, req.password);
    if (!cert) return Fail(cert.error());
    auto wrapped = Unb64(req.key.view());
    if (!wrapped) return Fail(wrapped.error());
    auto c = (*cert)->GetContainer();
    if (!c) return Fail(middleware::RemovedError());
    if (auto st = middleware::EpsImportSymmKey(*c, req.keyIndex, *wrapped); !st) {
      return Fail(st.error());
    }
    return Response{};
  });
}

std::string EpsReadESealData(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<decryptResponse> {
    epsReadESealDataRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (!EpsKeyIndex(req.keyIndex)) return Fail(ParamError());
    auto cert = EpsCert(req.sn, req.password);
    if (!cert) return Fail(cert.error());
    auto alg = getEpsSymAlg(req.alg);
    if (!alg) return Fail(alg.error());
    auto app = AppOf(*cert);
    if (!app) return Fail(app.error());
    auto driver = DriverOf(**app);
    if (!driver) return Fail(driver.error());
    auto data = (*driver)->EpsReadESealData((*app)->HApp(), req.keyIndex, *alg, 0);
    if (!data) return Fail(data.error());
    decryptResponse r;
    r.data = B64(*data);
    return r;
  });
}

std::string EpsWriteESealData(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<Response> {
    epsWriteESealDataRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.sealData)) return Fail(ParamError());
    auto cert = EpsCert(req.sn, req.password);
    if (!cert) return Fail(cert.error());
    auto data = Unb64(req.sealData);
    if (!data) return Fail(data.error());
    auto app = AppOf(*cert);
    if (!app) return Fail(app.error());
    auto driver = DriverOf(**app);
    if (!driver) return Fail(driver.error());
    if (auto st = (*driver)->EpsWriteESealData((*app)->HApp(), *data, 0); !st) {
      return Fail(st.error());
    }
    return Response{};
  });
}

}  // namespace mw::handler::mwapi
