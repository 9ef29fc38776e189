#include "mwservice/middleware/pkcs7_message.h"

#include <algorithm>

namespace mw::middleware::pkcs7 {

namespace oid {
const der::Oid kData = der::Oid::Literal("1.2.840.113549.1.7.1");
const der::Oid kSignedDataGm = der::Oid::Literal("1.2.156.10197.6.1.4.2.2");
const der::Oid kSignedData = der::Oid::Literal("1.2.840.113549.1.7.2");
const der::Oid kEnvelopedDataGm = der::Oid::Literal("1.2.156.10197.6.1.4.2.3");
const der::Oid kEnvelopedData = der::Oid::Literal("1.2.840.113549.1.7.3");
const der::Oid kContentType = der::Oid::Literal("1.2.840.113549.1.9.3");
const der::Oid kMessageDigest = der::Oid::Literal("1.2.840.113549.1.9.4");
const der::Oid kSigningTime = der::Oid::Literal("1.2.840.113549.1.9.5");
const der::Oid kTimeStampToken = der::Oid::Literal("1.2.840.113549.1.9.16.2.14");
const der::Oid kSealContentDigest = der::Oid::Literal("1.2.156.112586.2.11");
const der::Oid kSealTime = der::Oid::Literal("1.2.156.112586.2.14");
const der::Oid kSealTimeStamp = der::Oid::Literal("1.2.156.112586.2.15");
const der::Oid kSm3 = der::Oid::Literal("1.2.156.10197.1.401");
const der::Oid kSm3Second = der::Oid::Literal("1.2.156.10197.1.401.1");
const der::Oid kSha1 = der::Oid::Literal("1.3.14.3.2.26");
const der::Oid kSha256 = der::Oid::Literal("2.16.840.1.101.3.4.2.1");
const der::Oid kMd5 = der::Oid::Literal("1.2.840.113549.2.5");
const der::Oid kSm2WithSm3 = der::Oid::Literal("1.2.156.10197.1.501");
const der::Oid kSm2Sign = der::Oid::Literal("1.2.156.10197.1.301.1");
const der::Oid kSha1WithRsa = der::Oid::Literal("1.2.840.113549.1.1.5");
const der::Oid kSha256WithRsa = der::Oid::Literal("1.2.840.113549.1.1.11");
const der::Oid kSm2Encrypt = der::Oid::Literal("1.2.156.10197.1.301.3");
const der::Oid kRsaEncryption = der::Oid::Literal("1.2.840.113549.1.1.1");
}  // namespace oid

Attribute MakeAttribute(const der::Oid& type, Bytes valueDer) {
  Attribute a;
  a.type = type;
  a.values.push_back(std::move(valueDer));
  return a;
}

Attribute OctetStringAttribute(const der::Oid& type, ByteView bytes) {
  der::Writer w;
  w.WriteOctetString(bytes);
  return MakeAttribute(type, w.Data());
}

Bytes EncodeAttribute(const Attribute& a) {
  der::Writer w;
  w.Sequence([&](der::Writer& s) {
    s.WriteOid(a.type);
    s.SetOf([&](der::Writer& set) {
      for (const Bytes& v : a.values) set.WriteRaw(v);
    });
  });
  return w.Data();
}

const Attribute* FindAttribute(const std::vector<Attribute>& attrs, const der::Oid& type) {
  auto it =
      std::find_if(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.type == type; });
  return it == attrs.end() ? nullptr : &*it;
}

Result<IssuerAndSerial> CertIssuerAndSerial(ByteView certDer) {
  der::Reader top(certDer);
  auto cert = top.Sequence();
  if (!cert) return tl::unexpected(cert.error());
  auto tbs = cert->Sequence();
  if (!tbs) return tl::unexpected(tbs.error());
  if (tbs->NextIs(der::Tag::Context(0, true)) && !tbs->Next())
    return Fail("x509: malformed version");
  auto serial = tbs->Next(der::Tag::Univ(der::kInteger));
  if (!serial) return tl::unexpected(serial.error());
  auto sigAlg = tbs->Next(der::kSequenceTag);
  if (!sigAlg) return tl::unexpected(sigAlg.error());
  auto issuer = tbs->Next(der::kSequenceTag);
  if (!issuer) return tl::unexpected(issuer.error());
  return IssuerAndSerial{issuer->RawBytes(), serial->ContentBytes()};
}

void WriteIssuerAndSerial(der::Writer& w, const IssuerAndSerial& id) {
  w.Sequence([&](der::Writer& s) {
    s.WriteRaw(id.issuer);
    s.WritePrimitive(der::Tag::Univ(der::kInteger), id.serial);
  });
}

namespace {

// Algorithm identifier: the object identifier, whatever parameters follow.
Result<der::Oid> ReadAlgorithm(der::Reader& r) {
  auto seq = r.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  return seq->ReadOid();
}

Result<IssuerAndSerial> ReadIssuerAndSerial(der::Reader& r) {
  auto seq = r.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  auto name = seq->Next(der::kSequenceTag);
  if (!name) return tl::unexpected(name.error());
  auto serial = seq->Next(der::Tag::Univ(der::kInteger));
  if (!serial) return tl::unexpected(serial.error());
  return IssuerAndSerial{name->RawBytes(), serial->ContentBytes()};
}

Result<std::vector<Attribute>> ReadAttributes(der::Reader set) {
  std::vector<Attribute> out;
  while (!set.AtEnd()) {
    auto e = set.Next(der::kSequenceTag);
    if (!e) return tl::unexpected(e.error());
    auto seq = set.Into(*e);
    if (!seq) return tl::unexpected(seq.error());
    Attribute a;
    auto type = seq->ReadOid();
    if (!type) return tl::unexpected(type.error());
    a.type = *type;
    auto values = seq->Set();
    if (!values) return tl::unexpected(values.error());
    while (!values->AtEnd()) {
      auto v = values->Next();
      if (!v) return tl::unexpected(v.error());
      a.values.push_back(v->RawBytes());
    }
    a.raw = e->RawBytes();
    out.push_back(std::move(a));
  }
  return out;
}

Result<SignerInfo> ReadSignerInfo(der::Reader& r) {
  auto seq = r.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  SignerInfo si;
  auto version = seq->ReadInt64();
  if (!version) return tl::unexpected(version.error());
  si.version = *version;
  auto sid = ReadIssuerAndSerial(*seq);
  if (!sid) return tl::unexpected(sid.error());
  si.sid = std::move(*sid);
  auto digest = ReadAlgorithm(*seq);
  if (!digest) return tl::unexpected(digest.error());
  si.digestAlgorithm = *digest;
  if (seq->NextIs(der::Tag::Context(0, true))) {
    auto attrs = seq->Enter(der::Tag::Context(0, true));
    if (!attrs) return tl::unexpected(attrs.error());
    auto list = ReadAttributes(*attrs);
    if (!list) return tl::unexpected(list.error());
    si.hasAuthenticatedAttributes = true;
    si.authenticatedAttributes = std::move(*list);
  }
  auto sigAlg = ReadAlgorithm(*seq);
  if (!sigAlg) return tl::unexpected(sigAlg.error());
  si.digestEncryptionAlgorithm = *sigAlg;
  auto sig = seq->ReadOctetString();
  if (!sig) return tl::unexpected(sig.error());
  si.encryptedDigest = std::move(*sig);
  if (seq->NextIs(der::Tag::Context(1, true))) {
    auto attrs = seq->Enter(der::Tag::Context(1, true));
    if (!attrs) return tl::unexpected(attrs.error());
    auto list = ReadAttributes(*attrs);
    if (!list) return tl::unexpected(list.error());
    si.unauthenticatedAttributes = std::move(*list);
  }
  return si;
}

// Reads the body as far as it decodes; only a certificate that does not parse is an error.
Status ReadSignedData(der::Reader body, SignedData& sd) {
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
  if (ci->NextIs(der::Tag::Context(0, true))) {
    auto inner = ci->Explicit(0);
    if (!inner) return {};
    auto content = inner->ReadOctetString();
    if (!content) return {};
    sd.content = std::move(*content);
  }
  if (seq->NextIs(der::Tag::Context(0, true))) {
    auto certs = seq->Enter(der::Tag::Context(0, true));
    if (!certs) return {};
    while (!certs->AtEnd()) {
      auto e = certs->Next();
      if (!e) return {};
      auto cert = crypto::ParseX509(e->raw);
      if (!cert) return tl::unexpected(cert.error());
      sd.certificates.push_back(std::move(*cert));
    }
  }
  if (seq->NextIs(der::Tag::Context(1, true))) {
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

Result<EnvelopedData> ReadEnvelopedData(der::Reader body) {
  auto seq = body.Sequence();
  if (!seq) return tl::unexpected(seq.error());
  EnvelopedData ed;
  auto version = seq->ReadInt64();
  if (!version) return tl::unexpected(version.error());
  ed.version = *version;
  auto recipients = seq->Set();
  if (!recipients) return tl::unexpected(recipients.error());
  while (!recipients->AtEnd()) {
    auto ri = recipients->Sequence();
    if (!ri) return tl::unexpected(ri.error());
    RecipientInfo info;
    auto v = ri->ReadInt64();
    if (!v) return tl::unexpected(v.error());
    info.version = *v;
    auto rid = ReadIssuerAndSerial(*ri);
    if (!rid) return tl::unexpected(rid.error());
    info.rid = std::move(*rid);
    auto alg = ReadAlgorithm(*ri);
    if (!alg) return tl::unexpected(alg.error());
    info.keyEncryptionAlgorithm = *alg;
    auto key = ri->ReadOctetString();
    if (!key) return tl::unexpected(key.error());
    info.encryptedKey = std::move(*key);
    ed.recipientInfos.push_back(std::move(info));
  }
  auto eci = seq->Sequence();
  if (!eci) return tl::unexpected(eci.error());
  auto type = eci->ReadOid();
  if (!type) return tl::unexpected(type.error());
  ed.contentType = *type;
  auto alg = eci->Sequence();
  if (!alg) return tl::unexpected(alg.error());
  auto algOid = alg->ReadOid();
  if (!algOid) return tl::unexpected(algOid.error());
  ed.contentEncryptionAlgorithm = *algOid;
  if (alg->NextIs(der::Tag::Univ(der::kOctetString))) {
    auto iv = alg->ReadOctetString();
    if (!iv) return tl::unexpected(iv.error());
    ed.iv = std::move(*iv);
  }
  if (auto e = eci->PeekTag(); e && e->cls == der::TagClass::Context && e->number == 0) {
    auto content = eci->Next();
    if (!content) return tl::unexpected(content.error());
    if (content->tag.constructed) {
      auto pieces = eci->Into(*content);
      if (!pieces) return tl::unexpected(pieces.error());
      while (!pieces->AtEnd()) {
        auto piece = pieces->ReadOctetString();
        if (!piece) return tl::unexpected(piece.error());
        ed.encryptedContent.insert(ed.encryptedContent.end(), piece->begin(), piece->end());
      }
    } else {
      ed.encryptedContent = content->ContentBytes();
    }
  }
  return ed;
}

}  // namespace

Result<Message> ReadMessage(ByteView input) {
  if (input.empty()) return Fail("pkcs7: input data is empty");
  auto der = der::ToDer(input);
  if (!der) return tl::unexpected(der.error());
  der::Reader top(*der);
  auto ci = top.Sequence();
  if (!ci) return tl::unexpected(ci.error());
  auto type = ci->ReadOid();
  if (!type) return tl::unexpected(type.error());
  Message m;
  m.contentType = *type;
  const bool isSigned = *type == oid::kSignedDataGm || *type == oid::kSignedData;
  const bool isEnveloped = *type == oid::kEnvelopedDataGm || *type == oid::kEnvelopedData;
  if (!isSigned && !isEnveloped) {
    return Fail("pkcs7: cannot parse data: unimplemented content type");
  }
  auto body = ci->Explicit(0);
  if (isSigned) {
    SignedData sd;
    if (body) {
      if (auto s = ReadSignedData(*body, sd); !s) return tl::unexpected(s.error());
    }
    m.signedData = std::move(sd);
    return m;
  }
  if (!body) return tl::unexpected(body.error());
  auto ed = ReadEnvelopedData(*body);
  if (!ed) return tl::unexpected(ed.error());
  m.envelopedData = std::move(*ed);
  return m;
}

}  // namespace mw::middleware::pkcs7
