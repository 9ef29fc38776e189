#include "mwservice/ws/handler/p11/key_pairs.h"

#include <variant>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/skf/skf_records.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::AppPtr;
using middleware::ContainerPtr;

constexpr char kEccContainer[] = "DEZU_ECC";

middleware::skf::ByteView BytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Where a method works: an application, and the container when a certificate names it
// (else DEZU_ECC of the application).
struct Target {
  AppPtr app;
  ContainerPtr container;
};

// The current certificate's container; without one (its error is not reported),
// DEZU_ECC_APP of a device chosen now.
Result<Target> PlainTarget(const RequestContext& ctx) {
  if (auto cert = assertSelectCert(ctx)) {
    MW_TRY_ASSIGN(auto&& app, AppOfCert(*cert));
    auto container = (*cert)->GetContainer();
    if (!container) return Fail(middleware::RemovedError());
    return Target{app, container};
  }
  MW_TRY_ASSIGN(auto&& device, ChooseDevice(ctx));
  MW_TRY_ASSIGN(auto&& app, EccAppOf(device));
  return Target{app, nullptr};
}

Result<Target> TargetBySN(const std::string& sn) {
  MW_TRY_ASSIGN(auto&& app, EccAppBySN(sn));
  return Target{app, nullptr};
}

Result<ContainerPtr> ContainerOf(const Target& t, bool create) {
  if (t.container) return t.container;
  auto c = t.app->GetContainer(kEccContainer);
  if (!c && create) c = middleware::CreateContainer(*t.app, kEccContainer);
  return c;
}

// The login comes first and the container is made before the algorithm is refused: both
// stay done whatever follows. The new pair replaces the container's sign key pair.
Result<std::string> Generate(const Result<Target>& target, int64_t rsaFlag) {
  MW_TRY(target);
  if (!target->app->IsLogined()) {
    MW_TRY(middleware::RunDeviceAppLogin(target->app));
  }
  MW_TRY_ASSIGN(auto&& c, ContainerOf(*target, true));
  if (rsaFlag == 1) return Fail("不支持RSA算法");
  MW_TRY_ASSIGN(auto&& pub, middleware::GenKeyPair(*c, middleware::KeyKindSm2, 256));
  const middleware::skf::Bytes blob = std::get<middleware::skf::EccPublicKey>(pub).GetBytes();
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

// No login first: a key that wants one answers with its own error.
Status ImportEnvelope(const Result<Target>& target, const std::string& keys) {
  MW_TRY(target);
  MW_TRY_ASSIGN(auto&& c, ContainerOf(*target, false));
  MW_TRY_ASSIGN(auto&& blob,
                common::Base64Decode(std::string_view(keys).substr(0, keys.find('|'))));
  MW_TRY_ASSIGN(auto&& key, middleware::skf::ParseEnvelopedKey(BytesOf(blob)));
  return middleware::ImportKeyPairSm2(*c, key);
}

Status ImportCertInto(const Result<Target>& target, const std::string& certB64, int64_t signFlag) {
  MW_TRY(target);
  MW_TRY_ASSIGN(auto&& c, ContainerOf(*target, false));
  MW_TRY_ASSIGN(auto&& der, common::Base64Decode(certB64));
  MW_TRY(middleware::ImportCert(*c, signFlag == 1, BytesOf(der)));
  ResetSelectCert();
  return {};
}

}  // namespace

std::string GenKeyPair(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<genKeyPairResponse> {
    genKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& pub, Generate(PlainTarget(ctx), req.rsaflag));
    genKeyPairResponse r;
    r.pubkeyb64 = std::move(pub);
    return r;
  });
}

std::string ImportECCKeyPair(RequestContext& ctx) {
  return AnswerRet<importEccKeyPairRequest>(ctx, [&](const importEccKeyPairRequest& req) {
    return ImportEnvelope(PlainTarget(ctx), req.b64keys);
  });
}

std::string ImportCert(RequestContext& ctx) {
  return AnswerRet<importCertRequest>(ctx, [&](const importCertRequest& req) {
    return ImportCertInto(PlainTarget(ctx), req.b64cert, req.signflag);
  });
}

std::string KLDeviceGenKeyPair(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<klDeviceGenKeyPairResponse> {
    klDeviceGenKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& pub, Generate(TargetBySN(req.deviceSN), req.rsaFlag));
    klDeviceGenKeyPairResponse r;
    r.pubKeyB64 = std::move(pub);
    return r;
  });
}

std::string KLDeviceImportECCKeyPair(RequestContext& ctx) {
  return AnswerRet<klDeviceImportEccKeyPairRequest>(
      ctx, [](const klDeviceImportEccKeyPairRequest& req) {
        return ImportEnvelope(TargetBySN(req.deviceSN), req.keysB64);
      });
}

std::string KLDeviceImportCert(RequestContext& ctx) {
  return AnswerRet<klDeviceImportCertRequest>(ctx, [](const klDeviceImportCertRequest& req) {
    return ImportCertInto(TargetBySN(req.deviceSN), req.certB64, req.signFlag);
  });
}

}  // namespace mw::ws::handler::p11
