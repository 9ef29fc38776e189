#include "mwservice/ws/handler/mwapi/ext_keys.h"

#include <string.h>

#include <algorithm>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/session_keys.h"

namespace mw::ws::handler::mwapi {

namespace {

using middleware::Bytes;
using middleware::DevicePtr;

// 32 bytes, or a 64-byte value taken whole as the record's field.
Result<middleware::skf::EccPrivateKey> PrivateKey(const common::Secret& b64) {
  MW_TRY_ASSIGN(auto&& raw, Unb64(b64.view()));
  if (raw.size() != 32 && raw.size() != 64) {
    explicit_bzero(raw.data(), raw.size());
    return Fail(WebError(ErrPanic));
  }
  return middleware::skf::EccPrivateKey{static_cast<uint32_t>(8 * raw.size()), std::move(raw)};
}

// explicit_bzero: a plain fill of a buffer about to die may be left out by the optimiser.
void Wipe(middleware::skf::EccPrivateKey& k) {
  explicit_bzero(k.PrivateKey.data(), k.PrivateKey.size());
}

Result<middleware::skf::EccPublicKey> PublicKey(const std::string& b64) {
  MW_TRY_ASSIGN(auto&& raw, Unb64(b64));
  return middleware::skf::ParseEccPublicKey(raw);
}

// What signing, verifying and encrypting with an outside public key settle first.
struct PublicKeyCall {
  DevicePtr device;
  middleware::skf::EccPublicKey pub;
  std::string data;
};

template <class Req>
Result<PublicKeyCall> PreparePublicKeyCall(const RequestContext& ctx, const Req& req) {
  MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
  MW_TRY_ASSIGN(auto&& pub, PublicKey(req.pubKey));
  MW_TRY_ASSIGN(auto&& data, common::GetData(req.data, req.dataFormat, req.charset));
  return PublicKeyCall{std::move(device), std::move(pub), std::move(data)};
}

}  // namespace

std::string ExtGenKeyPair(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<extGenKeyPairResponse> {
    extGenKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (!req.alg.empty() && req.alg != "sm2") return Fail("不支持的算法");
    if (req.bitLen != 0 && req.bitLen != 256) return Fail("不支持的密钥长度");
    MW_TRY_ASSIGN(auto&& kp, crypto::Sm2GenerateKeyPair());
    middleware::skf::EccPublicKey pub{256, Bytes(kp.pub.x.begin(), kp.pub.x.end()),
                                      Bytes(kp.pub.y.begin(), kp.pub.y.end())};
    extGenKeyPairResponse r;
    r.data.priKey = B64(kp.d);
    r.data.pubKey = B64(pub.GetBytes());
    explicit_bzero(kp.d.data(), kp.d.size());
    return r;
  });
}

std::string ExtSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<signatureResponse> {
    extSignRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.priKey.empty() || kit::Missing(req.pubKey) || kit::Missing(req.data))
      return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& call, PreparePublicKeyCall(ctx, req));
    MW_TRY_ASSIGN(auto&& pri, PrivateKey(req.priKey));
    auto sig = middleware::ExtSign(*call.device, middleware::kExtAlgSm2, pri, call.pub,
                                   crypto::AsBytes(call.data));
    Wipe(pri);
    MW_TRY(sig);
    signatureResponse r;
    r.signature = B64(*sig);
    return r;
  });
}

std::string ExtVerify(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    extVerifyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& call, PreparePublicKeyCall(ctx, req));
    MW_TRY_ASSIGN(auto&& sig, Unb64(req.signature));
    if (auto st = middleware::ExtVerify(*call.device, middleware::kExtAlgSm2, call.pub,
                                        crypto::AsBytes(call.data), sig);
        !st) {
      return Fail(st.error());
    }
    return Response{};
  });
}

std::string ExtEncrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<encryptResponse> {
    extEncryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& call, PreparePublicKeyCall(ctx, req));
    MW_TRY_ASSIGN(auto&& cipher, middleware::ExtEncrypt(*call.device, middleware::kExtAlgSm2,
                                                        call.pub, crypto::AsBytes(call.data)));
    encryptResponse r;
    r.encryptData = B64(cipher);
    return r;
  });
}

std::string ExtDecrypt(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<decryptResponse> {
    extDecryptRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (kit::Missing(req.encryptData) || req.priKey.empty()) return Fail(kit::ParamError());
    MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, req.deviceId));
    MW_TRY_ASSIGN(auto&& pri, PrivateKey(req.priKey));
    auto cipher = Unb64(req.encryptData);
    if (!cipher) {
      Wipe(pri);
      return Fail(cipher.error());
    }
    auto plain = middleware::ExtDecrypt(*device, middleware::kExtAlgSm2, pri, *cipher);
    Wipe(pri);
    MW_TRY(plain);
    auto text = common::ToData(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
        req.dataFormat, req.charset);
    explicit_bzero(plain->data(), plain->size());
    MW_TRY(text);
    decryptResponse r;
    r.data = std::move(*text);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
