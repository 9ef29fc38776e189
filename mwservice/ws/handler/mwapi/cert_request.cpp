#include "mwservice/ws/handler/mwapi/cert_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "mwservice/common/base64.h"
#include "mwservice/common/der/writer.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/container_sign.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/mwapi/ca/attributes.h"
#include "mwservice/ws/handler/mwapi/ca/steps.h"
#include "mwservice/ws/handler/mwapi/key_pairs.h"
#include "mwservice/ws/handler/mwapi/mw_env.h"

namespace mw::ws::handler::mwapi {
namespace {

using middleware::Bytes;

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

Result<int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return Fail("parsing \"" + std::string(s) + "\": value out of range");
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      (digits.front() == '-' && s.front() == '+')) {
    return Fail("parsing \"" + std::string(s) + "\": invalid syntax");
  }
  return v;
}

// Object identifiers of the named attributes.
constexpr char kC[] = "2.5.4.6", kSt[] = "2.5.4.8", kL[] = "2.5.4.7", kStreet[] = "2.5.4.9",
               kPostal[] = "2.5.4.17", kO[] = "2.5.4.10", kOu[] = "2.5.4.11", kCn[] = "2.5.4.3",
               kSn[] = "2.5.4.5";

void WriteRdn(common::der::Writer& name, const char* oid, const std::vector<std::string>& values) {
  name.SetOf([&](common::der::Writer& set) {
    for (const auto& v : values) {
      set.Sequence([&](common::der::Writer& atv) {
        atv.WriteOid(common::der::Oid::Literal(oid));
        atv.WriteText(v);
      });
    }
  });
}

Result<Bytes> AlgorithmIdentifier(const char* oid, bool nullParams) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& a) {
    a.WriteOid(common::der::Oid::Literal(oid));
    if (nullParams) a.WriteNull();
  });
  return std::move(w).Finish();
}

Result<Bytes> Sm2Spki(const crypto::Sm2Point& p) {
  Bytes point{0x04};
  point.insert(point.end(), p.x.begin(), p.x.end());
  point.insert(point.end(), p.y.begin(), p.y.end());
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& spki) {
    spki.Sequence([&](common::der::Writer& alg) {
      alg.WriteOid(common::der::Oid::Literal("1.2.840.10045.2.1"));
      alg.WriteOid(common::der::Oid::Literal("1.2.156.10197.1.301"));
    });
    spki.WriteBitString(point);
  });
  return std::move(w).Finish();
}

Result<Bytes> RsaSpki(const crypto::RsaPublicKey& k) {
  common::der::Writer pkcs1;
  pkcs1.Sequence([&](common::der::Writer& s) {
    s.WriteInteger(common::der::Integer::FromUnsigned(k.modulus));
    s.WriteInteger(common::der::Integer::FromUnsigned(k.exponent));
  });
  MW_TRY_ASSIGN(auto&& inner, std::move(pkcs1).Finish());
  MW_TRY_ASSIGN(auto&& alg, AlgorithmIdentifier("1.2.840.113549.1.1.1", true));
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& spki) {
    spki.WriteRaw(alg);
    spki.WriteBitString(inner);
  });
  return std::move(w).Finish();
}

// How the request is signed.
struct RequestSigner {
  middleware::KeySigner* signer = nullptr;
  const char* algOid = nullptr;
  bool nullParams = false;
  bool sm2 = false;
  crypto::Hash hash = crypto::Hash::SM3;
};

Result<Bytes> BuildRequest(const Bytes& name, const std::vector<Bytes>& attributes,
                           const RequestSigner& how) {
  MW_TRY_ASSIGN(auto&& pub, how.signer->Public());
  Result<Bytes> spki = how.sm2 ? Sm2Spki(std::get<crypto::Sm2Point>(pub))
                               : RsaSpki(std::get<crypto::RsaPublicKey>(pub));
  MW_TRY(spki);
  common::der::Writer info;
  info.Sequence([&](common::der::Writer& cri) {
    cri.WriteInteger(int64_t{0});
    cri.WriteRaw(name);
    cri.WriteRaw(*spki);
    // The attributes as the CA servers read them, each a SEQUENCE of type and value.
    cri.Constructed(common::der::Tag::Context(0, true), [&](common::der::Writer& attrs) {
      for (const auto& a : attributes) attrs.WriteRaw(a);
    });
  });
  MW_TRY_ASSIGN(auto&& tbs, std::move(info).Finish());
  MW_TRY_ASSIGN(auto&& sig, how.sm2 ? how.signer->Sign(tbs, how.hash)
                                    : how.signer->Sign(crypto::Digest(how.hash, tbs), how.hash));
  MW_TRY_ASSIGN(auto&& alg, AlgorithmIdentifier(how.algOid, how.nullParams));
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& req) {
    req.WriteRaw(tbs);
    req.WriteRaw(alg);
    req.WriteBitString(sig);
  });
  return std::move(w).Finish();
}

Status CheckSignAlg(int kind, const std::string& signAlg) {
  if (kind == middleware::KeyKindSm2) {
    if (!signAlg.empty() && signAlg != "SM3_SM2") return Fail("SM2证书请求仅支持SM3_SM2签名算法");
    return {};
  }
  if (!signAlg.empty() && signAlg != "SHA256_RSA" && signAlg != "SHA1_RSA") {
    return Fail("不支持的签名算法");
  }
  return {};
}

}  // namespace

Result<std::vector<int64_t>> parseObjectIdentifier(std::string_view text) {
  auto parts = Split(text, '.');
  if (parts.size() < 2) return Fail("不支持的主题项: " + std::string(text));
  std::vector<int64_t> out;
  for (auto p : parts) {
    MW_TRY_ASSIGN(auto&& v, ParseInt(p));
    out.push_back(v);
  }
  return out;
}

Result<Subject> ParseSubject(std::string_view text) {
  Subject s;
  for (auto piece : Split(text, ',')) {
    auto kv = Split(piece, '=');
    if (kv.size() != 2) continue;
    const std::string key = Lower(kv[0]);
    std::string value(kv[1]);
    if (key == "c") {
      s.country.push_back(std::move(value));
    } else if (key == "s" || key == "st" || key == "p") {
      s.province.push_back(std::move(value));
    } else if (key == "l") {
      s.locality.push_back(std::move(value));
    } else if (key == "street" || key == "address") {
      s.street.push_back(std::move(value));
    } else if (key == "postalcode") {
      s.postalCode.push_back(std::move(value));
    } else if (key == "o") {
      s.organization.push_back(std::move(value));
    } else if (key == "ou") {
      s.organizationalUnit.push_back(std::move(value));
    } else if (key == "cn") {
      s.commonName = std::move(value);
    } else if (key == "sn") {
      s.serialNumber = std::move(value);
    } else {
      MW_TRY_ASSIGN(auto&& arcs, parseObjectIdentifier(kv[0]));
      std::string dotted;
      for (size_t i = 0; i < arcs.size(); ++i) {
        if (i) dotted += '.';
        dotted += std::to_string(arcs[i]);
      }
      s.extra.push_back({std::move(dotted), std::move(value)});
    }
  }
  return s;
}

Result<Bytes> EncodeSubject(const Subject& s) {
  std::vector<common::der::Oid> extraOids;
  for (const auto& e : s.extra) {
    MW_TRY_ASSIGN(auto&& oid, common::der::Oid::FromText(e.oid));
    extraOids.push_back(oid);
  }
  auto replaced = [&](const char* oid) {
    return std::find(extraOids.begin(), extraOids.end(), common::der::Oid::Literal(oid)) !=
           extraOids.end();
  };
  const std::pair<const char*, const std::vector<std::string>*> named[] = {
      {kC, &s.country},
      {kSt, &s.province},
      {kL, &s.locality},
      {kStreet, &s.street},
      {kPostal, &s.postalCode},
      {kO, &s.organization},
      {kOu, &s.organizationalUnit}};
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& name) {
    for (const auto& [oid, values] : named) {
      if (!values->empty() && !replaced(oid)) WriteRdn(name, oid, *values);
    }
    if (s.commonName && !replaced(kCn)) WriteRdn(name, kCn, {*s.commonName});
    if (s.serialNumber && !replaced(kSn)) WriteRdn(name, kSn, {*s.serialNumber});
    for (size_t i = 0; i < s.extra.size(); ++i) {
      name.SetOf([&](common::der::Writer& set) {
        set.Sequence([&](common::der::Writer& atv) {
          atv.WriteOid(extraOids[i]);
          atv.WriteText(s.extra[i].value);
        });
      });
    }
  });
  return std::move(w).Finish();
}

std::string GenCertReq(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<genCertReqResponse> {
    genCertReqRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& subject, ParseSubject(req.subject));
    MW_TRY_ASSIGN(auto&& name, EncodeSubject(subject));

    // Everything of the request is checked before the key pair is made: a new key pair
    // replaces the one behind a certificate already in the container.
    KeyPairTarget t{req.deviceId,  req.alg,       req.bitLen, req.app,
                    req.container, &req.password, req.caVid};
    auto key = GenerateKeyPairFor(ctx, t, false,
                                  [&](int kind) { return CheckSignAlg(kind, req.signAlg); });
    MW_TRY(key);

    Result<Bytes> der;
    if (key->kind == middleware::KeyKindSm2) {
      middleware::ContainerSigner signer(key->container);
      der =
          BuildRequest(name, {}, {&signer, "1.2.156.10197.1.501", false, true, crypto::Hash::SM3});
    } else {
      std::vector<Bytes> attributes;
      if (req.caVid == ca::kCfcaRsa) {
        MW_TRY_ASSIGN(auto&& a,
                      ca::CreateCfcaRsaAttributes(key->publicKey, Mw(ctx).cfcaChallengePassword));
        attributes = std::move(a);
      }
      middleware::RsaContainerSigner signer(key->container);
      const bool sha1 = req.signAlg == "SHA1_RSA";
      der = BuildRequest(name, attributes,
                         {&signer, sha1 ? "1.2.840.113549.1.1.5" : "1.2.840.113549.1.1.11", true,
                          false, sha1 ? crypto::Hash::SHA1 : crypto::Hash::SHA256});
    }
    MW_TRY(der);
    genCertReqResponse r;
    r.certRequest = common::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
    return r;
  });
}

}  // namespace mw::ws::handler::mwapi
