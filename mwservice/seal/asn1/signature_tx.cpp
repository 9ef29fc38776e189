#include "mwservice/common/base64.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"

namespace mw::seal {
namespace {

constexpr int64_t kVersion = 1;
const der::Tag kContentTag = der::Tag::Context(0, false);
const der::Tag kCertificatesTag = der::Tag::Context(1, true);
const der::Tag kCrlsTag = der::Tag::Context(2, true);
const der::Tag kSignAlgorithmTag = der::Tag::Context(0, true);
const der::Tag kSignatureTag = der::Tag::Context(1, false);
const der::Tag kUnauthenticatedTag = der::Tag::Context(2, true);

template <class T>
Status Take(Result<T> r, T& out) {
  if (!r) return tl::unexpected(r.error());
  out = std::move(*r);
  return {};
}

Result<std::vector<TxAttribute>> ReadAttributes(der::Reader list) {
  std::vector<TxAttribute> out;
  while (!list.AtEnd()) {
    auto a = list.Sequence();
    if (!a) return tl::unexpected(a.error());
    TxAttribute x;
    if (auto v = Take(a->ReadOid(), x.AttrID); !v) return tl::unexpected(v.error());
    if (auto v = Take(a->ReadOctetString(), x.AttrValue); !v) return tl::unexpected(v.error());
    if (auto v = a->ExpectEnd(); !v) return tl::unexpected(v.error());
    out.push_back(std::move(x));
  }
  return out;
}

// Every element of a constructed field, whole.
Result<std::vector<Bytes>> ReadRawList(der::Reader list) {
  std::vector<Bytes> out;
  while (!list.AtEnd()) {
    auto e = list.Next();
    if (!e) return tl::unexpected(e.error());
    out.push_back(e->RawBytes());
  }
  return out;
}

Status ReadOptionalList(der::Reader& in, der::Tag t, std::vector<Bytes>& out) {
  auto e = in.Optional(t);
  if (!e) return tl::unexpected(e.error());
  if (!*e) return {};
  auto r = in.Into(**e);
  if (!r) return tl::unexpected(r.error());
  return Take(ReadRawList(*r), out);
}

Result<common::DigestAlg> DigestAlgOfOid(const der::Oid& o) {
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
  der::Reader top(der);
  auto outer = top.Sequence();  // what follows it is ignored
  if (!outer) return tl::unexpected(outer.error());
  SealResult s;
  auto read = [&]() -> Status {
    if (auto v = Take(outer->ReadInt64(), s.Version); !v) return v;
    if (outer->NextIs(kContentTag)) {
      auto c = outer->ReadOctetString(kContentTag);
      if (!c) return tl::unexpected(c.error());
      s.Content = std::move(*c);
    }
    if (auto v = ReadOptionalList(*outer, kCertificatesTag, s.Certificates); !v) return v;
    if (auto v = ReadOptionalList(*outer, kCrlsTag, s.Crls); !v) return v;
    auto info = outer->Sequence();
    if (!info) return tl::unexpected(info.error());
    auto attrs = info->Next(der::kSequenceTag);
    if (!attrs) return tl::unexpected(attrs.error());
    s.signed_ = attrs->RawBytes();
    auto attrList = info->Into(*attrs);
    if (!attrList) return tl::unexpected(attrList.error());
    if (auto v = Take(ReadAttributes(*attrList), s.AuthenticatedAttributes); !v) return v;
    if (auto alg = info->Optional(kSignAlgorithmTag); !alg) {
      return tl::unexpected(alg.error());
    } else if (*alg) {
      auto r = info->Into(**alg);
      if (!r) return tl::unexpected(r.error());
      AlgorithmIdentifier a;
      if (auto v = Take(r->ReadOid(), a.Algorithm); !v) return v;
      if (!r->AtEnd()) {
        auto p = r->Next();
        if (!p) return tl::unexpected(p.error());
        a.Parameters = p->RawBytes();
      }
      if (auto v = r->ExpectEnd(); !v) return v;
      s.SignAlgorithm = std::move(a);
    }
    if (info->NextIs(kSignatureTag)) {
      if (auto v = Take(info->ReadOctetString(kSignatureTag), s.Signature); !v) return v;
    }
    if (auto un = info->Optional(kUnauthenticatedTag); !un) {
      return tl::unexpected(un.error());
    } else if (*un) {
      auto r = info->Into(**un);
      if (!r) return tl::unexpected(r.error());
      if (auto v = Take(ReadAttributes(*r), s.UnauthenticatedAttributes); !v) return v;
    }
    if (auto v = info->ExpectEnd(); !v) return v;
    return outer->ExpectEnd();
  };
  if (auto v = read(); !v) return tl::unexpected(v.error());
  return s;
}

const TxAttribute* SealResult::Find(const der::Oid& id) const {
  for (const auto& a : AuthenticatedAttributes) {
    if (a.AttrID == id) return &a;
  }
  return nullptr;
}

Result<Bytes> SealResult::GetDataHash() const {
  const TxAttribute* a = Find(oid::kContentDigest);
  if (!a) return Fail("没有找到指定的认证属性");
  der::Reader r(a->AttrValue);
  auto seq = r.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  if (auto alg = seq->ReadOid(); !alg) return tl::unexpected(alg.error());
  return seq->ReadOctetString();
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

Result<der::Time> SealResult::GetSignTime() const {
  if (const TxAttribute* a = Find(oid::kTimeStamp)) return TimeStampTime(a->AttrValue);
  const TxAttribute* a = Find(oid::kSigningTime);
  if (!a) return Fail("没有找到指定的认证属性");
  der::Reader r(a->AttrValue);
  auto t = r.ReadTime();
  if (!t) return tl::unexpected(t.error());
  return ToLocal(*t);
}

Result<std::pair<common::DigestAlg, Bytes>> SealResult::CheckSigned() const {
  if (Certificates.empty()) return Fail("签章中没有签名证书");
  auto cert = middleware::ParseCertificate(Certificates.front());
  if (!cert) return tl::unexpected(cert.error());
  common::SignAlg code = SignAlgorithm ? SignAlgOfOid(SignAlgorithm->Algorithm) : 0;
  if (auto v = cert->VerifySign(signed_, Signature, code); !v) return tl::unexpected(v.error());
  const TxAttribute* a = Find(oid::kContentDigest);
  if (!a) return Fail("没有找到指定的认证属性");
  der::Reader r(a->AttrValue);
  auto seq = r.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  auto alg = seq->ReadOid();
  if (!alg) return tl::unexpected(alg.error());
  auto digest = seq->ReadOctetString();
  if (!digest) return tl::unexpected(digest.error());
  // The data is digested as the signature records it was: a recorded SHA-256 under an SM2
  // signature is checked with SHA-256.
  auto code2 = DigestAlgOfOid(*alg);
  if (!code2) return tl::unexpected(code2.error());
  return std::pair{*code2, std::move(*digest)};
}

Status SealResult::VerifySignature(std::optional<ByteView> data) const {
  auto recorded = CheckSigned();
  if (!recorded) return tl::unexpected(recorded.error());
  if (!data && Content) data = ByteView(*Content);
  if (!data) return Fail("原文不能为空");
  auto d = middleware::Digest(recorded->first, *data);
  if (!d) return tl::unexpected(d.error());
  if (*d != recorded->second) return Fail("原文摘要不一致");
  return {};
}

Status SealResult::VerifySignatureHash(std::optional<ByteView> hash) const {
  auto recorded = CheckSigned();
  if (!recorded) return tl::unexpected(recorded.error());
  ByteView h = hash.value_or(ByteView{});
  if (!std::equal(h.begin(), h.end(), recorded->second.begin(), recorded->second.end()))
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
    der::Reader r(*SignAlgorithm->Parameters);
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
  auto seal = common::Base64Decode(param.Seal);
  if (!seal) return tl::unexpected(seal.error());
  auto digest = SignedDigest(param);
  if (!digest) return tl::unexpected(digest.error());
  auto cert = SignerCertDer(param);
  if (!cert) return tl::unexpected(cert.error());

  auto contentDigest = ContentDigest(param.HashAlg, *digest);
  if (!contentDigest) return tl::unexpected(contentDigest.error());

  std::vector<TxAttribute> attrs{{oid::kContentDigest, std::move(*contentDigest)},
                                 {oid::kSealAttribute, Bytes(seal->begin(), seal->end())}};
  if (param.TimeStampSigner) {
    provider::TimeStampRequestData req{param.Data.value_or(Bytes{}), param.Hash.value_or(Bytes{}),
                                       param.HashAlg};
    auto stamp = TakeTimeStamp(param, req);
    if (!stamp) return tl::unexpected(stamp.error());
    attrs.push_back({oid::kTimeStamp, std::move(*stamp)});
  } else {
    auto t = EncodeSignTime(param.SignTime);
    if (!t) return tl::unexpected(t.error());
    attrs.push_back({oid::kSigningTime, std::move(*t)});
  }

  der::Writer aw;
  aw.Sequence([&](der::Writer& list) {
    for (const auto& a : attrs) {
      list.Sequence([&](der::Writer& e) {
        e.WriteOid(a.AttrID);
        e.WriteOctetString(a.AttrValue);
      });
    }
  });
  auto signedAttrs = std::move(aw).Finish();
  if (!signedAttrs) return tl::unexpected(signedAttrs.error());
  auto sig = param.Signer->Sign(*signedAttrs, param.SignAlg);
  if (!sig) return tl::unexpected(sig.error());

  der::Oid alg = OidOfSignAlg(param.SignAlg);
  der::Writer w;
  w.Sequence([&](der::Writer& s) {
    s.WriteInteger(kVersion);
    if (param.AttachContent && param.Data) s.WriteOctetString(*param.Data, kContentTag);
    s.SetOf(kCertificatesTag, [&](der::Writer& set) { set.WriteRaw(*cert); });
    s.Sequence([&](der::Writer& info) {
      info.WriteRaw(*signedAttrs);
      if (!alg.Empty())
        info.Constructed(kSignAlgorithmTag, [&](der::Writer& a) { a.WriteOid(alg); });
      info.WriteOctetString(*sig, kSignatureTag);
    });
  });
  return std::move(w).Finish();
}

}  // namespace mw::seal
