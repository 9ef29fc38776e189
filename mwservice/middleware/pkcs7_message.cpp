#include "mwservice/middleware/pkcs7_message.h"

#include <algorithm>

namespace mw::middleware::pkcs7 {

namespace oid {
const common::der::Oid kData = common::der::Oid::Literal("1.2.840.113549.1.7.1");
const common::der::Oid kSignedDataGm = common::der::Oid::Literal("1.2.156.10197.6.1.4.2.2");
const common::der::Oid kSignedData = common::der::Oid::Literal("1.2.840.113549.1.7.2");
const common::der::Oid kEnvelopedDataGm = common::der::Oid::Literal("1.2.156.10197.6.1.4.2.3");
const common::der::Oid kEnvelopedData = common::der::Oid::Literal("1.2.840.113549.1.7.3");
const common::der::Oid kContentType = common::der::Oid::Literal("1.2.840.113549.1.9.3");
const common::der::Oid kMessageDigest = common::der::Oid::Literal("1.2.840.113549.1.9.4");
const common::der::Oid kSigningTime = common::der::Oid::Literal("1.2.840.113549.1.9.5");
const common::der::Oid kTimeStampToken = common::der::Oid::Literal("1.2.840.113549.1.9.16.2.14");
const common::der::Oid kSealContentDigest = common::der::Oid::Literal("1.2.156.112586.2.11");
const common::der::Oid kSealTime = common::der::Oid::Literal("1.2.156.112586.2.14");
const common::der::Oid kSealTimeStamp = common::der::Oid::Literal("1.2.156.112586.2.15");
const common::der::Oid kSm3 = common::der::Oid::Literal("1.2.156.10197.1.401");
const common::der::Oid kSm3Second = common::der::Oid::Literal("1.2.156.10197.1.401.1");
const common::der::Oid kSha1 = common::der::Oid::Literal("1.3.14.3.2.26");
const common::der::Oid kSha256 = common::der::Oid::Literal("2.16.840.1.101.3.4.2.1");
const common::der::Oid kMd5 = common::der::Oid::Literal("1.2.840.113549.2.5");
const common::der::Oid kSm2WithSm3 = common::der::Oid::Literal("1.2.156.10197.1.501");
const common::der::Oid kSm2Sign = common::der::Oid::Literal("1.2.156.10197.1.301.1");
const common::der::Oid kSha1WithRsa = common::der::Oid::Literal("1.2.840.113549.1.1.5");
const common::der::Oid kSha256WithRsa = common::der::Oid::Literal("1.2.840.113549.1.1.11");
const common::der::Oid kSm2Encrypt = common::der::Oid::Literal("1.2.156.10197.1.301.3");
const common::der::Oid kRsaEncryption = common::der::Oid::Literal("1.2.840.113549.1.1.1");
}  // namespace oid

Attribute MakeAttribute(const common::der::Oid& type, Bytes valueDer) {
  Attribute a;
  a.type = type;
  a.values.push_back(std::move(valueDer));
  return a;
}

Attribute OctetStringAttribute(const common::der::Oid& type, ByteView bytes) {
  common::der::Writer w;
  w.WriteOctetString(bytes);
  return MakeAttribute(type, w.Data());
}

Bytes EncodeAttribute(const Attribute& a) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteOid(a.type);
    s.SetOf([&](common::der::Writer& set) {
      for (const Bytes& v : a.values) set.WriteRaw(v);
    });
  });
  return w.Data();
}

const Attribute* FindAttribute(const std::vector<Attribute>& attrs, const common::der::Oid& type) {
  auto it =
      std::find_if(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.type == type; });
  return it == attrs.end() ? nullptr : &*it;
}

Result<IssuerAndSerial> CertIssuerAndSerial(ByteView certDer) {
  common::der::Reader top(certDer);
  MW_TRY_ASSIGN(auto&& cert, top.Sequence());
  MW_TRY_ASSIGN(auto&& tbs, cert.Sequence());
  if (tbs.NextIs(common::der::Tag::Context(0, true)) && !tbs.Next())
    return Fail("x509: malformed version");
  MW_TRY_ASSIGN(auto&& serial, tbs.Next(common::der::Tag::Univ(common::der::kInteger)));
  MW_TRY(tbs.Next(common::der::kSequenceTag));
  MW_TRY_ASSIGN(auto&& issuer, tbs.Next(common::der::kSequenceTag));
  return IssuerAndSerial{issuer.RawBytes(), serial.ContentBytes()};
}

void WriteIssuerAndSerial(common::der::Writer& w, const IssuerAndSerial& id) {
  w.Sequence([&](common::der::Writer& s) {
    s.WriteRaw(id.issuer);
    s.WritePrimitive(common::der::Tag::Univ(common::der::kInteger), id.serial);
  });
}

namespace {

// Algorithm identifier: the object identifier, whatever parameters follow.
Result<common::der::Oid> ReadAlgorithm(common::der::Reader& r) {
  MW_TRY_ASSIGN(auto&& seq, r.Sequence());
  return seq.ReadOid();
}

Result<IssuerAndSerial> ReadIssuerAndSerial(common::der::Reader& r) {
  MW_TRY_ASSIGN(auto&& seq, r.Sequence());
  MW_TRY_ASSIGN(auto&& name, seq.Next(common::der::kSequenceTag));
  MW_TRY_ASSIGN(auto&& serial, seq.Next(common::der::Tag::Univ(common::der::kInteger)));
  return IssuerAndSerial{name.RawBytes(), serial.ContentBytes()};
}

Result<std::vector<Attribute>> ReadAttributes(common::der::Reader set) {
  std::vector<Attribute> out;
  while (!set.AtEnd()) {
    MW_TRY_ASSIGN(auto&& e, set.Next(common::der::kSequenceTag));
    MW_TRY_ASSIGN(auto&& seq, set.Into(e));
    Attribute a;
    MW_TRY_ASSIGN(auto&& type, seq.ReadOid());
    a.type = type;
    MW_TRY_ASSIGN(auto&& values, seq.Set());
    while (!values.AtEnd()) {
      MW_TRY_ASSIGN(auto&& v, values.Next());
      a.values.push_back(v.RawBytes());
    }
    a.raw = e.RawBytes();
    out.push_back(std::move(a));
  }
  return out;
}

Result<SignerInfo> ReadSignerInfo(common::der::Reader& r) {
  MW_TRY_ASSIGN(auto&& seq, r.Sequence());
  SignerInfo si;
  MW_TRY_ASSIGN(auto&& version, seq.ReadInt64());
  si.version = version;
  MW_TRY_ASSIGN(auto&& sid, ReadIssuerAndSerial(seq));
  si.sid = std::move(sid);
  MW_TRY_ASSIGN(auto&& digest, ReadAlgorithm(seq));
  si.digestAlgorithm = digest;
  if (seq.NextIs(common::der::Tag::Context(0, true))) {
    MW_TRY_ASSIGN(auto&& attrs, seq.Enter(common::der::Tag::Context(0, true)));
    MW_TRY_ASSIGN(auto&& list, ReadAttributes(attrs));
    si.hasAuthenticatedAttributes = true;
    si.authenticatedAttributes = std::move(list);
  }
  MW_TRY_ASSIGN(auto&& sigAlg, ReadAlgorithm(seq));
  si.digestEncryptionAlgorithm = sigAlg;
  MW_TRY_ASSIGN(auto&& sig, seq.ReadOctetString());
  si.encryptedDigest = std::move(sig);
  if (seq.NextIs(common::der::Tag::Context(1, true))) {
    MW_TRY_ASSIGN(auto&& attrs, seq.Enter(common::der::Tag::Context(1, true)));
    MW_TRY_ASSIGN(auto&& list, ReadAttributes(attrs));
    si.unauthenticatedAttributes = std::move(list);
  }
  return si;
}

// Reads the body as far as it decodes; only a certificate that does not parse is an error.
Status ReadSignedData(common::der::Reader body, SignedData& sd) {
  auto seq = body.Sequence();
  if (!seq) return {};
  auto version = seq->ReadInt64();
  if (!version) return {};
  sd.version = *version;
  auto algs = seq->Set();
  if (!algs) return {};
  while (!algs->AtEnd()) {
    auto a = ReadAlgorithm(*algs);
    if (!a) break;
    sd.digestAlgorithms.push_back(*a);
  }
  auto ci = seq->Sequence();
  if (!ci) return {};
  auto type = ci->ReadOid();
  if (!type) return {};
  sd.contentType = *type;
  if (ci->NextIs(common::der::Tag::Context(0, true))) {
    auto inner = ci->Explicit(0);
    if (!inner) return {};
    auto content = inner->ReadOctetString();
    if (!content) return {};
    sd.content = std::move(*content);
  }
  if (seq->NextIs(common::der::Tag::Context(0, true))) {
    auto certs = seq->Enter(common::der::Tag::Context(0, true));
    if (!certs) return {};
    while (!certs->AtEnd()) {
      auto e = certs->Next();
      if (!e) return {};
      MW_TRY_ASSIGN(auto&& cert, crypto::ParseX509(e->raw));
      sd.certificates.push_back(std::move(cert));
    }
  }
  if (seq->NextIs(common::der::Tag::Context(1, true))) {
    if (!seq->Next()) return {};  // CRLs are not used
  }
  auto signers = seq->Set();
  if (!signers) return {};
  std::vector<SignerInfo> list;
  while (!signers->AtEnd()) {
    auto si = ReadSignerInfo(*signers);
    if (!si) return {};  // unreadable signer information: no signers at all
    list.push_back(std::move(*si));
  }
  sd.signerInfos = std::move(list);
  return {};
}

Result<EnvelopedData> ReadEnvelopedData(common::der::Reader body) {
  MW_TRY_ASSIGN(auto&& seq, body.Sequence());
  EnvelopedData ed;
  MW_TRY_ASSIGN(auto&& version, seq.ReadInt64());
  ed.version = version;
  MW_TRY_ASSIGN(auto&& recipients, seq.Set());
  while (!recipients.AtEnd()) {
    MW_TRY_ASSIGN(auto&& ri, recipients.Sequence());
    RecipientInfo info;
    MW_TRY_ASSIGN(auto&& v, ri.ReadInt64());
    info.version = v;
    MW_TRY_ASSIGN(auto&& rid, ReadIssuerAndSerial(ri));
    info.rid = std::move(rid);
    MW_TRY_ASSIGN(auto&& alg, ReadAlgorithm(ri));
    info.keyEncryptionAlgorithm = alg;
    MW_TRY_ASSIGN(auto&& key, ri.ReadOctetString());
    info.encryptedKey = std::move(key);
    ed.recipientInfos.push_back(std::move(info));
  }
  MW_TRY_ASSIGN(auto&& eci, seq.Sequence());
  MW_TRY_ASSIGN(auto&& type, eci.ReadOid());
  ed.contentType = type;
  MW_TRY_ASSIGN(auto&& alg, eci.Sequence());
  MW_TRY_ASSIGN(auto&& algOid, alg.ReadOid());
  ed.contentEncryptionAlgorithm = algOid;
  if (alg.NextIs(common::der::Tag::Univ(common::der::kOctetString))) {
    MW_TRY_ASSIGN(auto&& iv, alg.ReadOctetString());
    ed.iv = std::move(iv);
  }
  if (auto e = eci.PeekTag(); e && e->cls == common::der::TagClass::Context && e->number == 0) {
    MW_TRY_ASSIGN(auto&& content, eci.Next());
    if (content.tag.constructed) {
      MW_TRY_ASSIGN(auto&& pieces, eci.Into(content));
      while (!pieces.AtEnd()) {
        MW_TRY_ASSIGN(auto&& piece, pieces.ReadOctetString());
        ed.encryptedContent.insert(ed.encryptedContent.end(), piece.begin(), piece.end());
      }
    } else {
      ed.encryptedContent = content.ContentBytes();
    }
  }
  return ed;
}

}  // namespace

Result<Message> ReadMessage(ByteView input) {
  if (input.empty()) return Fail("pkcs7: input data is empty");
  auto der = common::der::ToDer(input);
  MW_TRY(der);
  common::der::Reader top(*der);
  MW_TRY_ASSIGN(auto&& ci, top.Sequence());
  MW_TRY_ASSIGN(auto&& type, ci.ReadOid());
  Message m;
  m.contentType = type;
  const bool isSigned = type == oid::kSignedDataGm || type == oid::kSignedData;
  const bool isEnveloped = type == oid::kEnvelopedDataGm || type == oid::kEnvelopedData;
  if (!isSigned && !isEnveloped) {
    return Fail("pkcs7: cannot parse data: unimplemented content type");
  }
  auto body = ci.Explicit(0);
  if (isSigned) {
    SignedData sd;
    if (body) {
      MW_TRY(ReadSignedData(*body, sd));
    }
    m.signedData = std::move(sd);
    return m;
  }
  MW_TRY(body);
  MW_TRY_ASSIGN(auto&& ed, ReadEnvelopedData(*body));
  m.envelopedData = std::move(ed);
  return m;
}

}  // namespace mw::middleware::pkcs7
