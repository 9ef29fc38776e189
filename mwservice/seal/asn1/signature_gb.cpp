#include "mwservice/common/base64.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"

namespace mw::seal {
namespace {

constexpr int64_t kVersion = 4;
const der::Tag kExtDatasTag = der::Tag::Context(0, true);

template <class T>
Status Take(Result<T> r, T& out) {
  if (!r) return tl::unexpected(r.error());
  out = std::move(*r);
  return {};
}

Result<std::vector<GbExtData>> ReadExtDatas(der::Reader list) {
  std::vector<GbExtData> out;
  while (!list.AtEnd()) {
    auto e = list.Sequence();
    if (!e) return tl::unexpected(e.error());
    GbExtData x;
    if (auto v = Take(e->ReadOid(), x.ExtnID); !v) return tl::unexpected(v.error());
    if (e->NextIs(der::Tag::Univ(der::kBoolean))) {
      if (auto v = Take(e->ReadBoolean(), x.Critical); !v) return tl::unexpected(v.error());
    }
    if (auto v = Take(e->ReadOctetString(), x.ExtnValue); !v) return tl::unexpected(v.error());
    if (auto v = e->ExpectEnd(); !v) return tl::unexpected(v.error());
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace

Result<SesSignatureGb> ParseSignatureGb(ByteView der) {
  der::Reader top(der);
  auto outer = top.Sequence();  // what follows it is ignored
  if (!outer) return tl::unexpected(outer.error());
  SesSignatureGb s;
  auto tbsElement = outer->Next(der::kSequenceTag);
  if (!tbsElement) return tl::unexpected(tbsElement.error());
  s.signed_ = tbsElement->RawBytes();
  auto tbs = outer->Into(*tbsElement);
  if (!tbs) return tl::unexpected(tbs.error());
  auto read = [&]() -> Status {
    if (auto v = Take(tbs->ReadInt64(), s.Version); !v) return v;
    auto seal = tbs->Next(der::kSequenceTag);
    if (!seal) return tl::unexpected(seal.error());
    if (auto v = Take(ParseSealGb(seal->raw), s.Eseal); !v) return v;
    auto time = tbs->Next(der::Tag::Univ(der::kGeneralizedTime));
    if (!time) return tl::unexpected(time.error());
    auto t = der::DecodeTime(der::kGeneralizedTime, time->content, time->offset);
    if (!t) return tl::unexpected(t.error());
    s.TimeInfo = *t;
    auto hash = tbs->ReadBitString();
    if (!hash) return tl::unexpected(hash.error());
    s.DataHash = std::move(hash->bytes);
    auto prop = tbs->Next(der::Tag::Univ(der::kIa5String));
    if (!prop) return tl::unexpected(prop.error());
    s.PropertyInfo.assign(prop->content.begin(), prop->content.end());
    auto ext = tbs->Optional(kExtDatasTag);
    if (!ext) return tl::unexpected(ext.error());
    if (*ext) {
      auto list = tbs->Into(**ext);
      if (!list) return tl::unexpected(list.error());
      if (auto v = Take(ReadExtDatas(*list), s.ExtDatas); !v) return v;
    }
    if (auto v = tbs->ExpectEnd(); !v) return v;
    if (auto v = Take(outer->ReadOctetString(), s.Cert); !v) return v;
    if (auto v = Take(outer->ReadOid(), s.SignatureAlgID); !v) return v;
    auto sig = outer->ReadBitString();
    if (!sig) return tl::unexpected(sig.error());
    s.Signature = std::move(sig->bytes);
    if (!outer->AtEnd()) {
      auto stamp = outer->Explicit(0);
      if (!stamp) return tl::unexpected(stamp.error());
      auto bits = stamp->ReadBitString();
      if (!bits) return tl::unexpected(bits.error());
      s.TimeStamp = std::move(bits->bytes);
      if (auto v = stamp->ExpectEnd(); !v) return v;
    }
    return outer->ExpectEnd();
  };
  if (auto v = read(); !v) return tl::unexpected(v.error());
  return s;
}

Result<der::Time> SesSignatureGb::GetSignTime() const {
  if (!TimeStamp.empty()) return TimeStampTime(TimeStamp);
  return ToLocal(TimeInfo);
}

Result<std::string> SesSignatureGb::GetTimeStamp() const {
  if (TimeStamp.empty()) return Fail("不存在时间戳");
  return Base64(TimeStamp);
}

void SesSignatureGb::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("GB:SesSignature");
  p.ObjectBegin("TBSSign");
  p.ValueInt("Version", Version);
  p.Value("Eseal", EmbeddedSealText(Eseal));
  p.ValueTime("TimeInfo", TimeInfo);
  p.ValueBytes("DataHash", DataHash);
  p.Value("PropertyInfo", PropertyInfo);
  p.ObjectBegin("ExtDatas");
  for (const auto& e : ExtDatas) {
    p.ObjectBegin("ExtData");
    p.Value("ExtId", e.ExtnID.ToText());
    p.ValueBool("Critical", e.Critical);
    p.ValueBytes("ExtValue", e.ExtnValue);
    p.ObjectEnd(false);
  }
  p.ObjectEnd(true);
  p.ObjectEnd(false);
  p.ValueBytes("Cert", Cert);
  p.Value("SignatureAlgID", SignatureAlgID.ToText());
  p.ValueBytes("Signature", Signature);
  p.ValueBytes("TimeStamp", TimeStamp);
  p.ObjectEnd(true);
}

Result<Bytes> CreateSignatureGb(const SignatureCreateParam& param) {
  auto sealBytes = common::Base64Decode(param.Seal);
  if (!sealBytes) return tl::unexpected(sealBytes.error());
  auto digest = SignedDigest(param);
  if (!digest) return tl::unexpected(digest.error());
  auto cert = SignerCertDer(param);
  if (!cert) return tl::unexpected(cert.error());
  der::Oid alg = OidOfSignAlg(param.SignAlg);
  auto seal = ParseSealGb(AsBytes(*sealBytes));
  if (!seal) return tl::unexpected(seal.error());
  auto sealDer = seal->GetEncode();
  if (!sealDer) return tl::unexpected(sealDer.error());

  // A time-stamped signature is handed no signing time: it records when it was made.
  der::Time at = param.TimeStampSigner
                     ? der::Time::InLocalZone(std::chrono::system_clock::now())
                     : param.SignTime;
  at.nanos = 0;
  der::Writer tw;
  tw.Sequence([&](der::Writer& t) {
    t.WriteInteger(kVersion);
    t.WriteRaw(*sealDer);
    t.WriteTime(der::kGeneralizedTime, at);
    t.WriteBitString(*digest);
    t.WriteText(der::kIa5String, param.PropertyInfo);
  });
  auto tbs = std::move(tw).Finish();
  if (!tbs) return tl::unexpected(tbs.error());
  auto sig = param.Signer->Sign(*tbs, param.SignAlg);
  if (!sig) return tl::unexpected(sig.error());

  Bytes stamp;
  if (param.TimeStampSigner) {
    auto s = TakeTimeStamp(param, {*sig, {}, param.HashAlg});
    if (!s) return tl::unexpected(s.error());
    stamp = std::move(*s);
  }

  der::Writer w;
  w.Sequence([&](der::Writer& s) {
    s.WriteRaw(*tbs);
    s.WriteOctetString(*cert);
    s.WriteOid(alg);
    s.WriteBitString(*sig);
    if (!stamp.empty()) s.Explicit(0, [&](der::Writer& e) { e.WriteBitString(stamp); });
  });
  return std::move(w).Finish();
}

}  // namespace mw::seal
