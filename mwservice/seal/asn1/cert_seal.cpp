#include "mwservice/seal/asn1/cert_seal.h"

#include <sstream>

#include "mwservice/common/base64.h"

namespace mw::seal::asn1 {
namespace {

// Reads one value into `out`; false (and `err` set) on the first failure.
struct Fields {
  std::optional<Error> err;

  template <class T, class U>
  bool Get(Result<T> r, U& out) {
    if (err) return false;
    if (!r) {
      err = r.error();
      return false;
    }
    out = std::move(*r);
    return true;
  }
  bool Check(Status s) {
    if (err) return false;
    if (!s) err = s.error();
    return !err;
  }
  template <class T>
  Result<T> Done(std::string_view where, T value) {
    if (err) return In<T>(where, tl::unexpected(*err));
    return value;
  }
};

Result<SealHeader> ReadHeader(common::der::Reader& in) {
  SealHeader h;
  Fields f;
  common::der::Reader r(ByteView{});
  f.Get(in.Sequence(), r) && f.Get(r.ReadText(), h.ID) && f.Get(r.ReadInt32(), h.Version) &&
      f.Get(r.ReadText(), h.Vid) && f.Check(r.ExpectEnd());
  return f.Done("Header", std::move(h));
}

Result<SealProperty> ReadProperty(common::der::Reader& in, bool gb) {
  SealProperty p;
  Fields f;
  common::der::Reader r(ByteView{});
  common::der::Reader list(ByteView{});
  f.Get(in.Sequence(), r) && f.Get(r.ReadInt32(), p.Type) && f.Get(r.ReadText(), p.Name) &&
      (!gb || f.Get(r.ReadInt32(), p.CertListType)) && f.Get(r.Sequence(), list);
  while (!f.err && !list.AtEnd()) {
    if (gb && list.NextIs(common::der::kSequenceTag)) {
      f.err = Error::Text("CertList holds certificate digests (CertListType " +
                          std::to_string(p.CertListType) + "), not certificates");
      break;
    }
    Bytes cert;
    if (f.Get(list.ReadOctetString(), cert)) p.CertList.push_back(std::move(cert));
  }
  f.Get(r.ReadTime(), p.CreateDate) && f.Get(r.ReadTime(), p.ValidStart) &&
      f.Get(r.ReadTime(), p.ValidEnd) && f.Check(r.ExpectEnd());
  return f.Done("Property", std::move(p));
}

Result<SealPicture> ReadPicture(common::der::Reader& in) {
  SealPicture p;
  Fields f;
  common::der::Reader r(ByteView{});
  f.Get(in.Sequence(), r) && f.Get(r.ReadText(), p.Type) && f.Get(r.ReadOctetString(), p.Data) &&
      f.Get(r.ReadInt32(), p.Width) && f.Get(r.ReadInt32(), p.Height) && f.Check(r.ExpectEnd());
  return f.Done("Picture", std::move(p));
}

// EsealInfo; the GM seal wraps its extensions in [0] EXPLICIT, the GB seal does not.
Result<EsealInfo> ReadEsealInfo(common::der::Reader r, bool gb) {
  EsealInfo info;
  Fields f;
  f.Get(ReadHeader(r), info.Header) && f.Get(In("EsID", r.ReadText()), info.EsID) &&
      f.Get(ReadProperty(r, gb), info.Property) && f.Get(ReadPicture(r), info.Picture);
  if (f.err) return tl::unexpected(*f.err);
  common::der::Reader list(ByteView{});
  bool present = false;
  if (!gb && r.NextIs(common::der::Tag::Context(0, true))) {
    common::der::Reader tagged(ByteView{});
    present = f.Get(r.Explicit(0), tagged) && f.Get(tagged.Sequence(), list) &&
              f.Check(tagged.ExpectEnd());
  } else if (gb && r.NextIs(common::der::kSequenceTag)) {
    present = f.Get(r.Sequence(), list);
  }
  if (present) {
    std::vector<SealExtension> ext;
    if (f.Get(ReadExtensions(list), ext)) info.ExtDatas = std::move(ext);
  }
  if (f.err) return In<EsealInfo>("ExtDatas", tl::unexpected(*f.err));
  MW_TRY(r.ExpectEnd());
  return info;
}

// The outer element; what follows it is ignored.
Result<common::der::Element> Outer(ByteView der) {
  common::der::Reader top(der);
  return top.Next(common::der::kSequenceTag);
}

}  // namespace

PictureInfo MakerSignedSeal::GetPictureInfo() const {
  const SealPicture& p = SealInfo.Picture;
  return PictureInfo{p.Type, p.Data, p.Width, p.Height};
}

Result<std::vector<std::string>> MakerSignedSeal::GetUserCerts() const {
  std::vector<std::string> out;
  for (const Bytes& c : SealInfo.Property.CertList) out.push_back(Base64(c));
  return out;
}

Status MakerSignedSeal::VerifySignature() const {
  return VerifyWithCertificate(Cert, signed_, SignData.bytes, SignatureAlgorithm);
}

void MakerSignedSeal::PrintSealInfo(ObjectPrinter& p, bool gb) const {
  const EsealInfo& i = SealInfo;
  p.ObjectBegin("SealInfo");
  p.ObjectBegin("Header");
  p.Value("ID", i.Header.ID);
  p.ValueInt("Version", i.Header.Version);
  p.Value("Vid", i.Header.Vid);
  p.ObjectEnd(false);
  p.Value("EsID", i.EsID);
  p.ObjectBegin("Property");
  p.ValueInt("Type", i.Property.Type);
  p.Value("Name", i.Property.Name);
  if (gb) p.ValueInt("CertListType", i.Property.CertListType);
  p.ValueBytesArray("CertList", i.Property.CertList);
  p.ValueTime("CreateDate", i.Property.CreateDate);
  p.ValueTime("ValidStart", i.Property.ValidStart);
  p.ValueTime("ValidEnd", i.Property.ValidEnd);
  p.ObjectEnd(false);
  p.ObjectBegin("Picture");
  p.Value("Type", i.Picture.Type);
  p.ValueBytes("Data", i.Picture.Data);
  p.ValueInt("Width", i.Picture.Width);
  p.ValueInt("Height", i.Picture.Height);
  p.ObjectEnd(false);
  PrintExtensions(p, {"ExtDatas", "ExtData", "ExtId", "ExtValue"},
                  i.ExtDatas.value_or(std::vector<SealExtension>{}));
  p.ObjectEnd(false);
}

void SeSeal::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("GM:SeSeal");
  PrintSealInfo(p, false);
  p.ObjectBegin("SignInfo");
  p.ValueBytes("Cert", Cert);
  p.Value("SignatureAlgorithm", SignatureAlgorithm.ToText());
  p.ValueBytes("SignData", SignData.bytes);
  p.ObjectEnd(true);
  p.ObjectEnd(true);
}

void SeSealGb::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("GB:SeSeal");
  PrintSealInfo(p, true);
  p.ValueBytes("Cert", Cert);
  p.Value("SignatureAlgorithm", SignatureAlgorithm.ToText());
  p.ValueBytes("SignData", SignData.bytes);
  p.ObjectEnd(true);
}

Result<SeSeal> ParseSealGm(ByteView der) {
  MW_TRY_ASSIGN(auto&& outer, In("GM seal", Outer(der)));
  common::der::Reader top(ByteView{});
  Fields f;
  common::der::Element info, cert, alg;
  common::der::Reader sign(ByteView{});
  SeSeal s;
  f.Get(common::der::Reader(der).Into(outer), top) &&
      f.Get(top.Next(common::der::kSequenceTag), info) && f.Get(top.Sequence(), sign) &&
      f.Get(sign.Next(common::der::Tag::Univ(common::der::kOctetString)), cert) &&
      f.Get(sign.Next(common::der::Tag::Univ(common::der::kObjectIdentifier)), alg) &&
      f.Get(sign.ReadBitString(), s.SignData) && f.Check(sign.ExpectEnd()) &&
      f.Check(top.ExpectEnd());
  if (f.err) return In<SeSeal>("GM seal", tl::unexpected(*f.err));
  auto oid = common::der::Oid::FromContent(alg.content);
  if (!oid) return In<SeSeal>("GM seal SignatureAlgorithm", Fail(oid.error()));
  auto body = common::der::Reader(der).Into(info);
  if (!body) return In<SeSeal>("GM seal", Fail(body.error()));
  MW_TRY_ASSIGN(auto&& parsed, In("GM seal", ReadEsealInfo(*body, false)));
  s.SealInfo = std::move(parsed);
  s.Cert = cert.ContentBytes();
  s.SignatureAlgorithm = *oid;
  s.received_ = outer.RawBytes();
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& t) {
    t.WriteRaw(info.raw);
    t.WriteRaw(cert.raw);
    t.WriteRaw(alg.raw);
  });
  s.signed_ = w.Data();
  return s;
}

Result<SeSeal> ParseSealGmB64(std::string_view text) {
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(text));
  return ParseSealGm(AsBytes(bytes));
}

Result<SeSealGb> ParseSealGb(ByteView der) {
  MW_TRY_ASSIGN(auto&& outer, In("GB seal", Outer(der)));
  common::der::Reader top(ByteView{});
  Fields f;
  common::der::Element info;
  SeSealGb s;
  f.Get(common::der::Reader(der).Into(outer), top) &&
      f.Get(top.Next(common::der::kSequenceTag), info) && f.Get(top.ReadOctetString(), s.Cert) &&
      f.Get(top.ReadOid(), s.SignatureAlgorithm) && f.Get(top.ReadBitString(), s.SignData) &&
      f.Check(top.ExpectEnd());
  if (f.err) return In<SeSealGb>("GB seal", tl::unexpected(*f.err));
  auto body = common::der::Reader(der).Into(info);
  if (!body) return In<SeSealGb>("GB seal", Fail(body.error()));
  MW_TRY_ASSIGN(auto&& parsed, In("GB seal", ReadEsealInfo(*body, true)));
  s.SealInfo = std::move(parsed);
  s.received_ = outer.RawBytes();
  s.signed_ = info.RawBytes();
  return s;
}

}  // namespace mw::seal::asn1
