#include "mwservice/common/base64.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"

namespace mw::seal::asn1 {
namespace {

constexpr int64_t kVersion = 1;
const common::der::Tag kContentTag = common::der::Tag::Context(0, false);
const common::der::Tag kCertificatesTag = common::der::Tag::Context(1, true);
const common::der::Tag kCrlsTag = common::der::Tag::Context(2, true);
const common::der::Tag kSignAlgorithmTag = common::der::Tag::Context(0, true);
const common::der::Tag kSignatureTag = common::der::Tag::Context(1, false);
const common::der::Tag kUnauthenticatedTag = common::der::Tag::Context(2, true);

template <class T>
Status Take(Result<T> r, T& out) {
  MW_TRY(r);
  out = std::move(*r);
  return {};
}

Result<std::vector<TxAttribute>> ReadAttributes(common::der::Reader list) {
  std::vector<TxAttribute> out;
  while (!list.AtEnd()) {
    MW_TRY_ASSIGN(auto&& a, list.Sequence());
    TxAttribute x;
    MW_TRY(Take(a.ReadOid(), x.AttrID));
    MW_TRY(Take(a.ReadOctetString(), x.AttrValue));
    MW_TRY(a.ExpectEnd());
    out.push_back(std::move(x));
  }
  return out;
}

// Every element of a constructed field, whole.
Result<std::vector<Bytes>> ReadRawList(common::der::Reader list) {
  std::vector<Bytes> out;
  while (!list.AtEnd()) {
    MW_TRY_ASSIGN(auto&& e, list.Next());
    out.push_back(e.RawBytes());
  }
  return out;
}

Status ReadOptionalList(common::der::Reader& in, common::der::Tag t, std::vector<Bytes>& out) {
  MW_TRY_ASSIGN(auto&& e, in.Optional(t));
  if (!e) return {};
  MW_TRY_ASSIGN(auto&& r, in.Into(*e));
  return Take(ReadRawList(r), out);
}

Result<common::DigestAlg> DigestAlgOfOid(const common::der::Oid& o) {
  for (common::DigestAlg a = 1; a <= 4; ++a) {
    if (OidOfDigestAlg(a) == o) return a;
  }
  return Fail("不支持的算法");
}

void PrintAttributes(ObjectPrinter& p, const char* name, const std::vector<TxAttribute>& list,
                     bool last) {
  p.ObjectBegin(name);
  for (const auto& a : list) {
    p.ObjectBegin("Attribute");
    p.Value("AttrID", a.AttrID.ToText());
    p.ValueBytes("AttrValue", a.AttrValue);
    p.ObjectEnd(false);
  }
  p.ObjectEnd(last);
}

}  // namespace

Result<SealResult> ParseSignatureTx(ByteView der) {
  common::der::Reader top(der);
  MW_TRY_ASSIGN(auto&& outer, top.Sequence());
  SealResult s;
  auto read = [&]() -> Status {
    MW_TRY(Take(outer.ReadInt64(), s.Version));
    if (outer.NextIs(kContentTag)) {
      MW_TRY_ASSIGN(auto&& c, outer.ReadOctetString(kContentTag));
      s.Content = std::move(c);
    }
    MW_TRY(ReadOptionalList(outer, kCertificatesTag, s.Certificates));
    MW_TRY(ReadOptionalList(outer, kCrlsTag, s.Crls));
    MW_TRY_ASSIGN(auto&& info, outer.Sequence());
    MW_TRY_ASSIGN(auto&& attrs, info.Next(common::der::kSequenceTag));
    s.signed_ = attrs.RawBytes();
    MW_TRY_ASSIGN(auto&& attrList, info.Into(attrs));
    MW_TRY(Take(ReadAttributes(attrList), s.AuthenticatedAttributes));
    if (auto alg = info.Optional(kSignAlgorithmTag); !alg) {
      return Fail(alg.error());
    } else if (*alg) {
      MW_TRY_ASSIGN(auto&& r, info.Into(**alg));
      AlgorithmIdentifier a;
      MW_TRY(Take(r.ReadOid(), a.Algorithm));
      if (!r.AtEnd()) {
        MW_TRY_ASSIGN(auto&& p, r.Next());
        a.Parameters = p.RawBytes();
      }
      MW_TRY(r.ExpectEnd());
      s.SignAlgorithm = std::move(a);
    }
    if (info.NextIs(kSignatureTag)) {
      MW_TRY(Take(info.ReadOctetString(kSignatureTag), s.Signature));
    }
    if (auto un = info.Optional(kUnauthenticatedTag); !un) {
      return Fail(un.error());
    } else if (*un) {
      MW_TRY_ASSIGN(auto&& r, info.Into(**un));
      MW_TRY(Take(ReadAttributes(r), s.UnauthenticatedAttributes));
    }
    MW_TRY(info.ExpectEnd());
    return outer.ExpectEnd();
  };
  MW_TRY(read());
  return s;
}

const TxAttribute* SealResult::Find(const common::der::Oid& id) const {
  for (const auto& a : AuthenticatedAttributes) {
    if (a.AttrID == id) return &a;
  }
  return nullptr;
}

Result<Bytes> SealResult::GetDataHash() const {
  const TxAttribute* a = Find(oid::kContentDigest);
  if (!a) return Fail("没有找到指定的认证属性");
  common::der::Reader r(a->AttrValue);
  MW_TRY_ASSIGN(auto&& seq, r.Sequence());
  MW_TRY(seq.ReadOid());
  return seq.ReadOctetString();
}

Result<std::string> SealResult::GetSeal() const {
  const TxAttribute* a = Find(oid::kSealAttribute);
  if (!a) return Fail("印章数据不存在");
  return Base64(a->AttrValue);
}

Result<std::string> SealResult::GetSignerCert() const {
  if (Certificates.empty()) return Fail("签章中没有签名证书");
  return Base64(Certificates.front());
}

Result<std::string> SealResult::GetTimeStamp() const {
  const TxAttribute* a = Find(oid::kTimeStamp);
  if (!a) return Fail("不存在时间戳");
  return Base64(a->AttrValue);
}

Result<common::der::Time> SealResult::GetSignTime() const {
  if (const TxAttribute* a = Find(oid::kTimeStamp)) return TimeStampTime(a->AttrValue);
  const TxAttribute* a = Find(oid::kSigningTime);
  if (!a) return Fail("没有找到指定的认证属性");
  common::der::Reader r(a->AttrValue);
  MW_TRY_ASSIGN(auto&& t, r.ReadTime());
  return ToLocal(t);
}

Result<std::pair<common::DigestAlg, Bytes>> SealResult::CheckSigned() const {
  if (Certificates.empty()) return Fail("签章中没有签名证书");
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificate(Certificates.front()));
  common::SignAlg code = SignAlgorithm ? SignAlgOfOid(SignAlgorithm->Algorithm) : 0;
  MW_TRY(cert.VerifySign(signed_, Signature, code));
  const TxAttribute* a = Find(oid::kContentDigest);
  if (!a) return Fail("没有找到指定的认证属性");
  common::der::Reader r(a->AttrValue);
  MW_TRY_ASSIGN(auto&& seq, r.Sequence());
  MW_TRY_ASSIGN(auto&& alg, seq.ReadOid());
  MW_TRY_ASSIGN(auto&& digest, seq.ReadOctetString());
  // The data is digested as the signature records it was: a recorded SHA-256 under an SM2
  // signature is checked with SHA-256.
  MW_TRY_ASSIGN(auto&& code2, DigestAlgOfOid(alg));
  return std::pair{code2, std::move(digest)};
}

Status SealResult::VerifySignature(std::optional<ByteView> data) const {
  MW_TRY_ASSIGN(auto&& recorded, CheckSigned());
  if (!data && Content) data = ByteView(*Content);
  if (!data) return Fail("原文不能为空");
  MW_TRY_ASSIGN(auto&& d, middleware::Digest(recorded.first, *data));
  if (d != recorded.second) return Fail("原文摘要不一致");
  return {};
}

Status SealResult::VerifySignatureHash(std::optional<ByteView> hash) const {
  MW_TRY_ASSIGN(auto&& recorded, CheckSigned());
  ByteView h = hash.value_or(ByteView{});
  if (!std::equal(h.begin(), h.end(), recorded.second.begin(), recorded.second.end()))
    return Fail("原文摘要不一致");
  return {};
}

void SealResult::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("TX:SealResult");
  p.ValueInt("Version", Version);
  p.ValueBytes("Content", Content.value_or(Bytes{}));
  p.ValueRawArray("Certificates", Certificates);
  p.ValueRawArray("Crls", Crls);
  p.ObjectBegin("SignerInfo");
  PrintAttributes(p, "AuthenticatedAttributes", AuthenticatedAttributes, false);
  p.ObjectBegin("SignAlgorithm");
  p.Value("Algorithm", GetSignAlg());
  Bytes params;
  if (SignAlgorithm && SignAlgorithm->Parameters) {
    common::der::Reader r(*SignAlgorithm->Parameters);
    if (auto e = r.Next()) params = e->ContentBytes();
  }
  p.ValueBytes("Parameters", params);
  p.ObjectEnd(false);
  p.ValueBytes("Signature", Signature);
  PrintAttributes(p, "UnauthenticatedAttributes", UnauthenticatedAttributes, true);
  p.ObjectEnd(true);
  p.ObjectEnd(true);
}

Result<Bytes> CreateSignatureTx(const SignatureCreateParam& param) {
  MW_TRY_ASSIGN(auto&& seal, common::Base64Decode(param.Seal));
  MW_TRY_ASSIGN(auto&& digest, SignedDigest(param));
  MW_TRY_ASSIGN(auto&& cert, SignerCertDer(param));

  MW_TRY_ASSIGN(auto&& contentDigest, ContentDigest(param.HashAlg, digest));

  std::vector<TxAttribute> attrs{{oid::kContentDigest, std::move(contentDigest)},
                                 {oid::kSealAttribute, Bytes(seal.begin(), seal.end())}};
  if (param.TimeStampSigner) {
    common::provider::TimeStampRequestData req{param.Data, param.Hash.value_or(Bytes{}),
                                               param.HashAlg};
    MW_TRY_ASSIGN(auto&& stamp, TakeTimeStamp(param, req));
    attrs.push_back({oid::kTimeStamp, std::move(stamp)});
  } else {
    MW_TRY_ASSIGN(auto&& t, EncodeSignTime(param.SignTime));
    attrs.push_back({oid::kSigningTime, std::move(t)});
  }

  common::der::Writer aw;
  aw.Sequence([&](common::der::Writer& list) {
    for (const auto& a : attrs) {
      list.Sequence([&](common::der::Writer& e) {
        e.WriteOid(a.AttrID);
        e.WriteOctetString(a.AttrValue);
      });
    }
  });
  MW_TRY_ASSIGN(auto&& signedAttrs, std::move(aw).Finish());
  MW_TRY_ASSIGN(auto&& sig, param.Signer->Sign(signedAttrs, param.SignAlg));

  common::der::Oid alg = OidOfSignAlg(param.SignAlg);
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteInteger(kVersion);
    if (param.AttachContent && param.Data) s.WriteOctetString(*param.Data, kContentTag);
    s.SetOf(kCertificatesTag, [&](common::der::Writer& set) { set.WriteRaw(cert); });
    s.Sequence([&](common::der::Writer& info) {
      info.WriteRaw(signedAttrs);
      if (!alg.Empty())
        info.Constructed(kSignAlgorithmTag, [&](common::der::Writer& a) { a.WriteOid(alg); });
      info.WriteOctetString(sig, kSignatureTag);
    });
  });
  return std::move(w).Finish();
}

}  // namespace mw::seal::asn1
