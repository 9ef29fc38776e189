#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pkcs7.h"
#include "mwservice/middleware/pkcs7_verify.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/soft_crypto.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/seal/asn1/x509_name.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::asn1 {
namespace {

namespace p7 = middleware::pkcs7;

p7::Attribute OctetAttribute(const common::der::Oid& type, ByteView bytes) {
  return p7::OctetStringAttribute(type, bytes);
}

Result<Bytes> Encoded(common::der::Writer w) { return std::move(w).Finish(); }

// The ExtInfo records, each an attribute.
Status AddExtInfo(const SignatureExtInfo& ext, middleware::Attributes& attrs) {
  const common::der::Tag t0 = common::der::Tag::Context(0, false),
                         t1 = common::der::Tag::Context(1, false),
                         t2 = common::der::Tag::Context(2, false);
  auto add = [&](const common::der::Oid& type, common::der::Writer w) -> Status {
    MW_TRY_ASSIGN(auto&& der, Encoded(std::move(w)));
    attrs.push_back(OctetAttribute(type, der));
    return {};
  };
  if (ext.AppInfo) {
    common::der::Writer w;
    w.Sequence([&](common::der::Writer& s) {
      if (!ext.AppInfo->Name.empty()) s.WriteText(common::der::kUtf8String, ext.AppInfo->Name, t0);
      if (!ext.AppInfo->Version.empty())
        s.WriteText(common::der::kUtf8String, ext.AppInfo->Version, t1);
    });
    MW_TRY(add(oid::kAppInfo, std::move(w)));
  }
  if (ext.SealSoftVersion) {
    common::der::Writer w;
    w.Sequence([&](common::der::Writer& s) {
      s.WriteInteger(ext.SealSoftVersion->SealSoftType);
      s.WriteText(common::der::kUtf8String, ext.SealSoftVersion->SealSoftVersion);
    });
    MW_TRY(add(oid::kSealSoftVersion, std::move(w)));
  }
  if (ext.HostInfo) {
    const HostInfo& h = *ext.HostInfo;
    common::der::Writer w;
    w.Sequence([&](common::der::Writer& s) {
      if (!h.Ip.empty()) s.WriteText(common::der::kIa5String, h.Ip, t0);
      if (!h.MacAddress.empty()) s.WriteText(common::der::kIa5String, h.MacAddress, t1);
      if (!h.ComputerName.empty()) s.WriteText(common::der::kUtf8String, h.ComputerName, t2);
    });
    MW_TRY(add(oid::kHostInfo, std::move(w)));
  }
  if (!ext.DocName.empty()) {
    common::der::Writer w;
    w.WriteText(common::der::kUtf8String, ext.DocName);
    MW_TRY(add(oid::kDocumentName, std::move(w)));
  }
  return {};
}

void PrintAttributes(ObjectPrinter& p, const char* name, const std::vector<p7::Attribute>& list) {
  p.ObjectBegin(name);
  for (const auto& a : list) {
    p.ObjectBegin("Attribute");
    p.Value("AttrID", a.type.ToText());
    Bytes values;
    for (const auto& v : a.values) values.insert(values.end(), v.begin(), v.end());
    p.ValueBytes("AttrValue", values);
    p.ObjectEnd(false);
  }
  p.ObjectEnd(false);
}

}  // namespace

Bytes PictureRecord(const common::der::Oid& entry, ByteView image) {
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& rec) {
    rec.Sequence([&](common::der::Writer& list) {
      list.Sequence([&](common::der::Writer& e) {
        e.WriteOid(entry);
        e.WriteOctetString(image);
      });
    });
  });
  return w.Data();
}

Result<SignatureP7> ParseSignatureP7(ByteView der) {
  MW_TRY_ASSIGN(auto&& m, p7::ReadMessage(der));
  if (!m.signedData) return Fail("pkcs7: not a signed message");
  SignatureP7 s;
  s.Message = std::move(*m.signedData);
  s.received_.assign(der.begin(), der.end());
  return s;
}

Result<const p7::SignerInfo*> SignatureP7::FirstSigner() const {
  if (Message.signerInfos.empty()) return Fail("pkcs7: Message has no signers");
  return &Message.signerInfos.front();
}

Result<Bytes> SignatureP7::GetAuthenticatedAttribute(const common::der::Oid& type) const {
  MW_TRY_ASSIGN(auto&& si, FirstSigner());
  const p7::Attribute* a = p7::FindAttribute(si->authenticatedAttributes, type);
  if (!a || a->values.empty()) return Fail("没有找到指定的认证属性");
  common::der::Reader r(a->values.front());
  return r.ReadOctetString();
}

Result<Bytes> SignatureP7::Picture(const common::der::Oid& attr, const common::der::Oid& entry,
                                   const char* missing) const {
  MW_TRY_ASSIGN(auto&& bytes, GetAuthenticatedAttribute(attr));
  common::der::Reader top(bytes);
  MW_TRY_ASSIGN(auto&& rec, top.Sequence());
  MW_TRY_ASSIGN(auto&& list, rec.Sequence());
  while (!list.AtEnd()) {
    MW_TRY_ASSIGN(auto&& e, list.Sequence());
    MW_TRY_ASSIGN(auto&& id, e.ReadOid());
    auto value = e.ReadOctetString();
    MW_TRY(value);
    if (id == entry) return value;
  }
  return Fail(missing);
}

Result<Bytes> SignatureP7::GetHandSignPic() const {
  return Picture(oid::kHandSignPicture, oid::kHandSignImage, "没有找到手写签字图片");
}

Result<Bytes> SignatureP7::GetTextSignPic() const {
  return Picture(oid::kTextSignPicture, oid::kTextSignImage, "没有找到文字签批图片");
}

Result<Bytes> SignatureP7::GetDataHash() const {
  return GetAuthenticatedAttribute(oid::kMessageDigest);
}

Result<std::string> SignatureP7::GetSeal() const {
  auto b = GetAuthenticatedAttribute(oid::kSealAttribute);
  if (!b) return Fail("印章数据不存在");
  return Base64(*b);
}

std::string SignatureP7::GetSignAlg() const {
  auto si = FirstSigner();
  return si ? (*si)->digestEncryptionAlgorithm.ToText() : std::string();
}

Result<Bytes> SignatureP7::GetSignSignature() const {
  MW_TRY_ASSIGN(auto&& si, FirstSigner());
  return si->encryptedDigest;
}

int64_t SignatureP7::GetVersion() const {
  auto si = FirstSigner();
  return si ? (*si)->version : 0;
}

Result<std::string> SignatureP7::GetSignerCert() const {
  if (Message.certificates.empty()) return Fail("pkcs7: 签名消息中没有证书");
  return Base64(Message.certificates.front().der);
}

Result<std::string> SignatureP7::GetTimeStamp() const {
  auto b = GetAuthenticatedAttribute(oid::kTimeStamp);
  if (!b) return Fail("不存在时间戳");
  return Base64(*b);
}

Result<common::der::Time> SignatureP7::GetSignTime() const {
  if (auto stamp = GetAuthenticatedAttribute(oid::kTimeStamp)) return TimeStampTime(*stamp);
  MW_TRY_ASSIGN(auto&& t, GetAuthenticatedAttribute(oid::kSigningTime));
  common::der::Reader r(t);
  MW_TRY_ASSIGN(auto&& time, r.ReadTime());
  return ToLocal(time);
}

Status SignatureP7::VerifySignature(std::optional<ByteView> data) const {
  MW_TRY(p7::VerifySignedData(Message, data.value_or(ByteView{}),
                              middleware::EnableSM2NegativeSignature()));
  return {};
}

Status SignatureP7::VerifySignatureHash(std::optional<ByteView> hash) const {
  MW_TRY_ASSIGN(auto&& si, FirstSigner());
  if (!hash) return Fail("PKCS7原文不能为空");
  return p7::VerifySignerDigest(Message, *si, *hash, middleware::EnableSM2NegativeSignature());
}

void SignatureP7::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("P7:SealResult");
  p.ValueBytes("Content", Message.content.value_or(Bytes{}));
  std::vector<Bytes> certs;
  for (const auto& c : Message.certificates) certs.push_back(c.der);
  p.ValueBytesArray("Certificates", certs);
  p.ObjectBegin("Signers");
  for (const auto& si : Message.signerInfos) {
    p.ObjectBegin("SignerInfo");
    p.ObjectBegin("IssuerAndSerialNumber");
    auto serial = common::der::Integer::FromContent(si.sid.serial);
    p.Value("SerialNumber", serial ? IntegerToDecimal(*serial) : "<nil>");
    auto issuer = GetX509Name(si.sid.issuer);
    if (!issuer) return;  // nothing sensible follows an unreadable name
    p.Value("IssuerName", NameToString(*issuer));
    p.ObjectEnd(false);
    PrintAttributes(p, "AuthenticatedAttributes", si.authenticatedAttributes);
    p.ObjectBegin("DigestEncryptionAlgorithm");
    p.Value("Algorithm", si.digestEncryptionAlgorithm.ToText());
    p.ValueBytes("Parameters", {});
    p.ObjectEnd(false);
    p.ValueBytes("EncryptedDigest", si.encryptedDigest);
    PrintAttributes(p, "UnauthenticatedAttributes", si.unauthenticatedAttributes);
    p.ObjectEnd(true);
  }
  p.ObjectEnd(true);
  p.ObjectEnd(true);
}

Result<Bytes> CreateSignatureP7(const SignatureCreateParam& param) {
  MW_TRY_ASSIGN(auto&& digest, SignedDigest(param));
  if (!param.Signer) return Fail("签名者为空");
  MW_TRY_ASSIGN(auto&& certB64, param.Signer->GetCert());
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  middleware::SnCertSelector bySn(cert.Parsed().serialDecimal);
  auto key = middleware::SelectCertBySelector(middleware::CertKindSign, bySn);
  if (!key) return Fail("指定的证书不存在");

  MW_TRY_ASSIGN(auto&& contentDigest, ContentDigest(param.HashAlg, digest));
  middleware::Attributes attrs{OctetAttribute(oid::kContentDigest, contentDigest),
                               OctetAttribute(oid::kMessageDigest, digest)};
  if (!param.Seal.empty()) {
    MW_TRY_ASSIGN(auto&& seal, common::Base64Decode(param.Seal));
    attrs.push_back(OctetAttribute(oid::kSealAttribute, AsBytes(seal)));
  }
  if (param.HandSignPic) {
    attrs.push_back(OctetAttribute(oid::kHandSignPicture,
                                   PictureRecord(oid::kHandSignImage, param.HandSignPic->Image)));
  }
  if (param.TimeStampSigner) {
    common::provider::TimeStampRequestData req{param.Data, param.Hash.value_or(Bytes{}),
                                               param.HashAlg};
    MW_TRY_ASSIGN(auto&& stamp, TakeTimeStamp(param, req));
    attrs.push_back(OctetAttribute(oid::kTimeStamp, stamp));
  } else {
    MW_TRY_ASSIGN(auto&& t, EncodeSignTime(param.SignTime));
    attrs.push_back(OctetAttribute(oid::kSigningTime, t));
  }
  if (param.ExtInfo) {
    MW_TRY(AddExtInfo(*param.ExtInfo, attrs));
  }
  middleware::KeyCert& signer = **key;
  // An RSA key's message declares the digest that was made, so that it checks against the
  // document; an SM2 key's is SM3 whatever was asked.
  auto made = middleware::HashOf(param.HashAlg);
  return middleware::Pkcs7SignHash(digest, signer, attrs,
                                   made ? std::optional<crypto::Hash>(*made) : std::nullopt);
}

}  // namespace mw::seal::asn1
