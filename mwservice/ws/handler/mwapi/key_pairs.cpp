#include "mwservice/ws/handler/mwapi/key_pairs.h"

#include <cstring>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/writer.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/mwapi/b64.h"
#include "mwservice/ws/handler/mwapi/ca/steps.h"

namespace mw::ws::handler::mwapi {
namespace {

using middleware::KeyKindRsa;
using middleware::KeyKindSm2;

// SKF container types.
constexpr uint32_t kContainerRsa = 1;
constexpr uint32_t kContainerSm2 = 2;

Error FormatError() { return Error::Text("不支持的公钥格式"); }

// SubjectPublicKeyInfo of rsaEncryption; both numbers are read from their whole fields.
Result<middleware::Bytes> RsaSpki(const middleware::skf::RsaPublicKey& key) {
  common::der::Writer pkcs1;
  pkcs1.Sequence([&](common::der::Writer& s) {
    s.WriteInteger(common::der::Integer::FromUnsigned(key.Modulus));
    s.WriteInteger(common::der::Integer::FromUnsigned(key.PublicExponent));
  });
  MW_TRY_ASSIGN(auto&& inner, std::move(pkcs1).Finish());
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& spki) {
    spki.Sequence([&](common::der::Writer& alg) {
      alg.WriteOid(common::der::Oid::Literal("1.2.840.113549.1.1.1"));
      alg.WriteNull();
    });
    spki.WriteBitString(inner);
  });
  return std::move(w).Finish();
}

Result<std::string> RsaText(const middleware::skf::RsaPublicKey& key, std::string_view format) {
  if (format.empty() || format == "der") {
    MW_TRY_ASSIGN(auto&& der, RsaSpki(key));
    return B64(der);
  }
  if (format == "skf") {
    MW_TRY_ASSIGN(auto&& blob, key.ToRSAPUBLICKEYBLOB());
    static_assert(sizeof(RSAPUBLICKEYBLOB) == 268);
    middleware::Bytes b(sizeof blob);
    std::memcpy(b.data(), &blob, b.size());
    return B64(b);
  }
  return Fail(FormatError());
}

Result<std::string> EccText(const middleware::skf::EccPublicKey& key, std::string_view format) {
  if (format.empty() || format == "skf") return B64(key.GetBytes());
  if (format == "gm") return B64(key.GetGMBytes());
  return Fail(FormatError());
}

std::string AppFor(const std::string& app, const std::string& caVid) {
  if (!app.empty()) return app;
  if (caVid == ca::kCfcaRsa) return ca::kCfcaApp;
  if (caVid == ca::kShecaWdcRsa) return ca::kShecaApp;
  return ca::kDefaultApp;
}

// One container's key of one slot as text; a key that cannot be exported is empty.
template <class Export>
Result<std::string> SlotText(Export&& exportKey, std::string_view format) {
  auto key = exportKey();
  if (!key) return std::string();
  return getSkfPubKeyString(middleware::KeyPairPublicKey(*key), format);
}

}  // namespace

Result<std::string> getSkfPubKeyString(const middleware::KeyPairPublicKey& key,
                                       std::string_view format) {
  if (const auto* ecc = std::get_if<middleware::skf::EccPublicKey>(&key))
    return EccText(*ecc, format);
  return RsaText(std::get<middleware::skf::RsaPublicKey>(key), format);
}

Result<GeneratedKeyPair> GenerateKeyPairFor(
    const RequestContext& ctx, const KeyPairTarget& t, bool askLogin,
    const std::function<Status(int kind)>& beforeKeyChange) {
  MW_TRY_ASSIGN(auto&& device, kit::getDeviceByDeviceId(ctx, t.deviceId));
  MW_TRY_ASSIGN(auto&& app, device->GetApp(AppFor(t.app, t.caVid)));
  if (t.password != nullptr && !t.password->empty()) {
    MW_TRY(middleware::Login(*app, t.password->view()));
  } else if (askLogin) {
    MW_TRY(ca::LoginApp(app, common::Secret()));
  }

  GeneratedKeyPair out;
  uint32_t bits = 256;
  std::string container = t.container;
  if (t.alg.empty() || t.alg == "sm2") {
    out.kind = KeyKindSm2;
    if (container.empty()) container = "DEZU_ECC";
  } else if (t.alg == "rsa") {
    out.kind = KeyKindRsa;
    bits = t.bitLen == 0 ? 2048 : static_cast<uint32_t>(t.bitLen);
    if (t.bitLen != 0 && t.bitLen != 1024 && t.bitLen != 2048 && t.bitLen != 4096) {
      return Fail("不支持的key算法密钥长度");
    }
    if (container.empty()) container = t.caVid == ca::kShecaWdcRsa ? "RSA1" : "DEZU_RSA";
  } else {
    return Fail("不支持的key算法");
  }
  if (beforeKeyChange) {
    MW_TRY(beforeKeyChange(out.kind));
  }

  auto c = app->GetContainer(container);
  if (!c) c = middleware::CreateContainer(*app, container);
  MW_TRY(c);
  out.container = *c;
  if (t.caVid == ca::kShecaWdcRsa) {
    MW_TRY_ASSIGN(auto&& pub, middleware::GenKeyPairRsa_SHECA(**c, 1, bits));
    out.publicKey = pub;
  } else {
    MW_TRY_ASSIGN(auto&& pub, middleware::GenKeyPair(**c, out.kind, bits));
    out.publicKey = pub;
  }
  return out;
}

std::string GenKeyPair(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<genKeyPairResponse> {
    genKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    KeyPairTarget t{req.deviceId,  req.alg,       req.bitLen, req.app,
                    req.container, &req.password, req.caVid};
    MW_TRY_ASSIGN(auto&& key, GenerateKeyPairFor(ctx, t, true, nullptr));
    MW_TRY_ASSIGN(auto&& text, getSkfPubKeyString(key.publicKey, req.format));
    genKeyPairResponse r;
    r.pubKey = std::move(text);
    return r;
  });
}

std::string GetPubKeys(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getPubKeysResponse> {
    getPubKeysRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    std::vector<containerPubKey> listed;
    for (const auto& device : middleware::GetDevices()) {
      const std::string deviceId = device->GetDeviceId();
      if (!req.deviceId.empty() && deviceId != req.deviceId) continue;
      for (const auto& c : device->GetContainers()) {
        MW_TRY_ASSIGN(auto&& type, device->Driver()->GetContainerType(c->HContainer()));
        containerPubKey item;
        if (type == kContainerRsa || type == kContainerSm2) {
          const bool rsa = type == kContainerRsa;
          for (bool sign : {true, false}) {
            auto text =
                rsa ? SlotText([&] { return middleware::ExportPubKeyRsa(*c, sign); }, req.format)
                    : SlotText([&] { return middleware::ExportPubKeySm2(*c, sign); }, req.format);
            MW_TRY(text);
            (sign ? item.signPubKey : item.cryptPubKey) = std::move(*text);
          }
          item.containerType = rsa ? "rsa" : "sm2";
        }
        if (item.signPubKey.empty() && item.cryptPubKey.empty()) continue;
        item.container = c->ContainerName();
        if (auto app = c->GetApp()) item.app = app->AppName();
        item.deviceId = deviceId;
        listed.push_back(std::move(item));
      }
    }
    getPubKeysResponse r;
    if (!listed.empty()) r.pubKeys = std::move(listed);
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
