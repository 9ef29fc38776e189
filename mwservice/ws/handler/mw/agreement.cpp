#include "mwservice/ws/handler/mw/agreement.h"

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/ws/handler/mw/caches.h"
#include "mwservice/ws/handler/mw/conventions.h"
#include "mwservice/ws/handler/mw/name_tables.h"
#include "mwservice/ws/handler/mw/selection.h"
#include "mwservice/ws/handler/mw/session_keys.h"

namespace mw::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::CertPtr;
using middleware::ContainerPtr;

std::string B64(const Bytes& b) {
  return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The local certificate by serial (any kind) and its container.
struct Side {
  CertPtr cert;
  ContainerPtr container;
};

Result<Side> LocalSide(const std::string& sn) {
  auto cert = getCertBySn(sn);
  if (!cert) return Fail(cert.error());
  auto c = (*cert)->GetContainer();
  if (!c) return Fail(middleware::RemovedError());
  return Side{*cert, c};
}

// A temporary key as the page sends it: the record's first 132 bytes.
Result<skf::EccPublicKey> TempKey(const std::string& b64) {
  auto raw = common::Base64Decode(b64);
  if (!raw) return Fail(raw.error());
  return skf::ParseEccPublicKey(crypto::AsBytes(*raw));
}

// The SM2 key of the peer's certificate.
Result<skf::EccPublicKey> PeerKey(const std::string& certB64) {
  auto cert = middleware::ParseCertificateB64(certB64);
  if (!cert) return Fail(cert.error());
  auto k = cert->GetEccPublicKey();
  if (!k) return Fail(k.error());
  return skf::EccPublicKey{k->BitLen, k->XCoordinate, k->YCoordinate};
}

crypto::ByteView Utf8(const std::string& id) { return crypto::AsBytes(id); }

}  // namespace

std::string AgreementBegin(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<agreementBeginResponse> {
    agreementBeginRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.sponsorId)) return Fail(ParamError());
    auto side = LocalSide(req.sn);
    if (!side) return Fail(side.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc);
    if (!alg) return Fail(alg.error());
    auto begun = middleware::AgreementBegin(*side->container, *alg, Utf8(req.sponsorId));
    if (!begun) return Fail(begun.error());
    auto id = HandleCache::Instance().Add(begun->Handle, side->container->GetDevice());
    if (!id) return Fail(id.error());
    agreementBeginResponse r;
    r.sponsorData = {B64(side->cert->Der()), B64(begun->TempPubKey.GetBytes()), std::move(*id)};
    return r;
  });
}

std::string AgreementResponse(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<agreementResponseResponse> {
    agreementResponseRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.sponsorId) || Missing(req.respondId) || Missing(req.sponsorCert) ||
        Missing(req.sponsorTempPubKey)) {
      return Fail(ParamError());
    }
    auto side = LocalSide(req.sn);
    if (!side) return Fail(side.error());
    auto alg = getSymAlgWithDefault(req.alg, middleware::kAlgSm4Cbc);
    if (!alg) return Fail(alg.error());
    auto temp = TempKey(req.sponsorTempPubKey);
    if (!temp) return Fail(temp.error());
    auto peer = PeerKey(req.sponsorCert);
    if (!peer) return Fail(peer.error());
    auto reply = middleware::AgreementResponse(*side->container, *alg, *peer, *temp,
                                               Utf8(req.sponsorId), Utf8(req.respondId));
    if (!reply) return Fail(reply.error());
    auto id = KeyCache::Instance().AddKey(reply->Key);
    if (!id) return Fail(id.error());
    agreementResponseResponse r;
    r.respondData = {B64(side->cert->Der()), B64(reply->TempPubKey.GetBytes()), std::move(*id)};
    return r;
  });
}

std::string AgreementEnd(RequestContext& ctx) {
  return Answer(ctx, [&]() -> Result<keyIdResponse> {
    agreementEndRequest req;
    if (auto st = DecodeParam(ctx, req); !st) return Fail(st.error());
    if (Missing(req.respondId) || Missing(req.respondCert) || Missing(req.respondTempPubKey)) {
      return Fail(ParamError());
    }
    auto side = LocalSide(req.sn);
    if (!side) return Fail(side.error());
    auto temp = TempKey(req.respondTempPubKey);
    if (!temp) return Fail(temp.error());
    auto peer = PeerKey(req.respondCert);
    if (!peer) return Fail(peer.error());
    auto& handles = HandleCache::Instance();
    auto handle = handles.Get(req.handleId);
    if (!handle) return Fail(handle.error());
    auto key =
        middleware::AgreementEnd(*side->container, *handle, *peer, *temp, Utf8(req.respondId));
    if (!key) return Fail(key.error());  // the handle stays for another try
    handles.Remove(req.handleId);
    auto id = KeyCache::Instance().AddKey(*key);
    if (!id) return Fail(id.error());
    keyIdResponse r;
    r.keyId = std::move(*id);
    return r;
  });
}

}  // namespace mw::handler::mwapi
