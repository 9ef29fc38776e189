#include "mwservice/ws/handler/mwapi/agreement.h"

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/caches.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"
#include "mwservice/ws/handler/mwapi/name_tables.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;
using middleware::ContainerPtr;

// The local certificate by serial (any kind) and its container.
struct Side {
  CertPtr cert;
  ContainerPtr container;
};

Result<Side> LocalSide(const RequestContext& ctx, const std::string& sn) {
  MW_TRY_ASSIGN(auto&& cert, kit::getCertBySn(ctx, sn));
  auto c = cert->GetContainer();
  if (!c) return Fail(middleware::RemovedError());
  return Side{cert, c};
}

// A temporary key as the page sends it: the record's first 132 bytes.
Result<middleware::skf::EccPublicKey> TempKey(const std::string& b64) {
  MW_TRY_ASSIGN(auto&& raw, common::Base64Decode(b64));
  return middleware::skf::ParseEccPublicKey(crypto::AsBytes(raw));
}

// The SM2 key of the peer's certificate.
Result<middleware::skf::EccPublicKey> PeerKey(const std::string& certB64) {
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  MW_TRY_ASSIGN(auto&& k, cert.GetEccPublicKey());
  return middleware::skf::EccPublicKey{k.BitLen, k.XCoordinate, k.YCoordinate};
}

crypto::ByteView Utf8(const std::string& id) { return crypto::AsBytes(id); }

}  // namespace

std::string AgreementBegin(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<agreementBeginResponse> {
    agreementBeginRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& side, LocalSide(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc));
    MW_TRY_ASSIGN(auto&& begun,
                  middleware::AgreementBegin(*side.container, alg, Utf8(req.sponsorId)));
    MW_TRY_ASSIGN(auto&& id, Mw(ctx).handles.Add(begun.Handle, side.container->GetDevice()));
    agreementBeginResponse r;
    r.sponsorData = {B64(side.cert->Der()), B64(begun.TempPubKey.GetBytes()), std::move(id)};
    return r;
  });
}

std::string AgreementResponse(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<agreementResponseResponse> {
    agreementResponseRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& side, LocalSide(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& alg, getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc));
    MW_TRY_ASSIGN(auto&& temp, TempKey(req.sponsorTempPubKey));
    MW_TRY_ASSIGN(auto&& peer, PeerKey(req.sponsorCert));
    MW_TRY_ASSIGN(auto&& reply,
                  middleware::AgreementResponse(*side.container, alg, peer, temp,
                                                Utf8(req.sponsorId), Utf8(req.respondId)));
    MW_TRY_ASSIGN(auto&& id, Mw(ctx).keys.AddKey(reply.Key));
    agreementResponseResponse r;
    r.respondData = {B64(side.cert->Der()), B64(reply.TempPubKey.GetBytes()), std::move(id)};
    return r;
  });
}

std::string AgreementEnd(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<keyIdResponse> {
    agreementEndRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& side, LocalSide(ctx, req.sn));
    MW_TRY_ASSIGN(auto&& temp, TempKey(req.respondTempPubKey));
    MW_TRY_ASSIGN(auto&& peer, PeerKey(req.respondCert));
    auto& handles = Mw(ctx).handles;
    MW_TRY_ASSIGN(auto&& handle, handles.Get(req.handleId));
    auto key = middleware::AgreementEnd(*side.container, handle, peer, temp, Utf8(req.respondId));
    MW_TRY(key);
    handles.Remove(req.handleId);
    MW_TRY_ASSIGN(auto&& id, Mw(ctx).keys.AddKey(*key));
    keyIdResponse r;
    r.keyId = std::move(id);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
