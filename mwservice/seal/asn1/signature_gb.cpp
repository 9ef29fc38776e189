#include "mwservice/common/base64.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"

namespace mw::seal::asn1 {
namespace {

constexpr int64_t kVersion = 4;
const common::der::Tag kExtDatasTag = common::der::Tag::Context(0, true);

template <class T>
Status Take(Result<T> r, T& out) {
  MW_TRY(r);
  out = std::move(*r);
  return {};
}

Result<std::vector<GbExtData>> ReadExtDatas(common::der::Reader list) {
  std::vector<GbExtData> out;
  while (!list.AtEnd()) {
    MW_TRY_ASSIGN(auto&& e, list.Sequence());
    GbExtData x;
    MW_TRY(Take(e.ReadOid(), x.ExtnID));
    if (e.NextIs(common::der::Tag::Univ(common::der::kBoolean))) {
      MW_TRY(Take(e.ReadBoolean(), x.Critical));
    }
    MW_TRY(Take(e.ReadOctetString(), x.ExtnValue));
    MW_TRY(e.ExpectEnd());
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace

Result<SesSignatureGb> ParseSignatureGb(ByteView der) {
  common::der::Reader top(der);
  MW_TRY_ASSIGN(auto&& outer, top.Sequence());
  SesSignatureGb s;
  MW_TRY_ASSIGN(auto&& tbsElement, outer.Next(common::der::kSequenceTag));
  s.signed_ = tbsElement.RawBytes();
  MW_TRY_ASSIGN(auto&& tbs, outer.Into(tbsElement));
  auto read = [&]() -> Status {
    MW_TRY(Take(tbs.ReadInt64(), s.Version));
    MW_TRY_ASSIGN(auto&& seal, tbs.Next(common::der::kSequenceTag));
    MW_TRY(Take(ParseSealGb(seal.raw), s.Eseal));
    MW_TRY_ASSIGN(auto&& time, tbs.Next(common::der::Tag::Univ(common::der::kGeneralizedTime)));
    MW_TRY_ASSIGN(auto&& t, common::der::DecodeTime(common::der::kGeneralizedTime, time.content,
                                                    time.offset));
    s.TimeInfo = t;
    MW_TRY_ASSIGN(auto&& hash, tbs.ReadBitString());
    s.DataHash = std::move(hash.bytes);
    MW_TRY_ASSIGN(auto&& prop, tbs.Next(common::der::Tag::Univ(common::der::kIa5String)));
    s.PropertyInfo.assign(prop.content.begin(), prop.content.end());
    MW_TRY_ASSIGN(auto&& ext, tbs.Optional(kExtDatasTag));
    if (ext) {
      MW_TRY_ASSIGN(auto&& list, tbs.Into(*ext));
      MW_TRY(Take(ReadExtDatas(list), s.ExtDatas));
    }
    MW_TRY(tbs.ExpectEnd());
    MW_TRY(Take(outer.ReadOctetString(), s.Cert));
    MW_TRY(Take(outer.ReadOid(), s.SignatureAlgID));
    MW_TRY_ASSIGN(auto&& sig, outer.ReadBitString());
    s.Signature = std::move(sig.bytes);
    if (!outer.AtEnd()) {
      MW_TRY_ASSIGN(auto&& stamp, outer.Explicit(0));
      MW_TRY_ASSIGN(auto&& bits, stamp.ReadBitString());
      s.TimeStamp = std::move(bits.bytes);
      MW_TRY(stamp.ExpectEnd());
    }
    return outer.ExpectEnd();
  };
  MW_TRY(read());
  return s;
}

Result<common::der::Time> SesSignatureGb::GetSignTime() const {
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
  MW_TRY_ASSIGN(auto&& sealBytes, common::Base64Decode(param.Seal));
  MW_TRY_ASSIGN(auto&& digest, SignedDigest(param));
  MW_TRY_ASSIGN(auto&& cert, SignerCertDer(param));
  common::der::Oid alg = OidOfSignAlg(param.SignAlg);
  MW_TRY_ASSIGN(auto&& seal, ParseSealGb(AsBytes(sealBytes)));
  MW_TRY_ASSIGN(auto&& sealDer, seal.GetEncode());

  // A time-stamped signature is handed no signing time: it records when it was made.
  common::der::Time at = param.TimeStampSigner
                             ? common::der::Time::InLocalZone(std::chrono::system_clock::now())
                             : param.SignTime;
  at.nanos = 0;
  common::der::Writer tw;
  tw.Sequence([&](common::der::Writer& t) {
    t.WriteInteger(kVersion);
    t.WriteRaw(sealDer);
    t.WriteTime(common::der::kGeneralizedTime, at);
    t.WriteBitString(digest);
    t.WriteText(common::der::kIa5String, param.PropertyInfo);
  });
  MW_TRY_ASSIGN(auto&& tbs, std::move(tw).Finish());
  MW_TRY_ASSIGN(auto&& sig, param.Signer->Sign(tbs, param.SignAlg));

  Bytes stamp;
  if (param.TimeStampSigner) {
    MW_TRY_ASSIGN(auto&& s, TakeTimeStamp(param, {sig, {}, param.HashAlg}));
    stamp = std::move(s);
  }

  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteRaw(tbs);
    s.WriteOctetString(cert);
    s.WriteOid(alg);
    s.WriteBitString(sig);
    if (!stamp.empty()) s.Explicit(0, [&](common::der::Writer& e) { e.WriteBitString(stamp); });
  });
  return std::move(w).Finish();
}

}  // namespace mw::seal::asn1
