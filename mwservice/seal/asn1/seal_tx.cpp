#include "mwservice/seal/asn1/seal_tx.h"

#include <algorithm>

#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/x509_name.h"

namespace mw::seal::asn1 {
namespace {

template <class T>
Status Into(Result<T> r, T& out) {
  MW_TRY(r);
  out = std::move(*r);
  return {};
}

Result<AlgorithmIdentifier> ReadAlgorithm(common::der::Reader& in) {
  MW_TRY_ASSIGN(auto&& r, in.Sequence());
  AlgorithmIdentifier a;
  MW_TRY(Into(r.ReadOid(), a.Algorithm));
  if (!r.AtEnd()) {
    MW_TRY_ASSIGN(auto&& p, r.Next());
    a.Parameters = p.RawBytes();
  }
  MW_TRY(r.ExpectEnd());
  return a;
}

Result<Bytes> ReadRawName(common::der::Reader& in) {
  MW_TRY_ASSIGN(auto&& e, in.Next(common::der::kSequenceTag));
  return e.RawBytes();
}

Result<TBSSealData> ReadTbs(common::der::Reader r) {
  TBSSealData t;
  auto step = [&]() -> Status {
    MW_TRY(Into(r.ReadInt32(), t.Version));
    MW_TRY(Into(r.ReadInteger(), t.SerialNumber));
    MW_TRY(Into(ReadAlgorithm(r), t.SignatureAlgorithm));
    MW_TRY(Into(r.ReadInt32(), t.SealVersion));
    MW_TRY(Into(r.ReadInt32(), t.SealType));
    MW_TRY(Into(r.ReadText(), t.SealIdentifier));
    MW_TRY(Into(r.ReadText(), t.SealName));
    MW_TRY(Into(ReadRawName(r), t.SealIssuer));
    MW_TRY(Into(ReadRawName(r), t.SealUser));
    MW_TRY(Into(ReadRawName(r), t.SealHolder));
    MW_TRY_ASSIGN(auto&& binding, r.Sequence());
    MW_TRY(Into(binding.ReadInt32(), t.Binding.CertBindingType));
    MW_TRY(Into(binding.ReadOctetString(), t.Binding.CertBindingValue));
    MW_TRY(binding.ExpectEnd());
    MW_TRY(Into(r.ReadTime(), t.IssuerTime));
    MW_TRY_ASSIGN(auto&& pic, r.Sequence());
    MW_TRY(Into(pic.ReadInt32(), t.SealPic.Width));
    MW_TRY(Into(pic.ReadInt32(), t.SealPic.Height));
    MW_TRY(Into(pic.ReadText(), t.SealPic.Type));
    MW_TRY(Into(pic.ReadBitString(), t.SealPic.Picture));
    MW_TRY(pic.ExpectEnd());
    MW_TRY_ASSIGN(auto&& ext, r.Sequence());
    MW_TRY(Into(ReadExtensions(ext), t.Extensions));
    return r.ExpectEnd();
  };
  MW_TRY(step());
  return t;
}

Result<common::der::Time> ExtensionTime(const std::vector<SealExtension>& list,
                                        const common::der::Oid& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.Id == id; });
  if (it == list.end()) return Fail("未找到指定的扩展项");
  common::der::Reader r(it->Value);
  MW_TRY_ASSIGN(auto&& t, r.ReadTime());
  return ToLocal(t);
}

void PrintAlgorithm(ObjectPrinter& p, const AlgorithmIdentifier& a, bool last) {
  p.ObjectBegin("SignatureAlgorithm");
  p.Value("Algorithm", a.Algorithm.ToText());
  Bytes params;
  if (a.Parameters) {
    common::der::Reader r(*a.Parameters);
    if (auto e = r.Next()) params = e->ContentBytes();
  }
  p.ValueBytes("Parameters", params);
  p.ObjectEnd(last);
}

std::string NameText(const Bytes& raw) {
  auto name = GetX509Name(raw);
  // A name that does not read back is shown as its DER.
  if (!name) return "#" + HexLower(raw);
  return NameToString(*name);
}

}  // namespace

std::string IntegerToDecimal(const common::der::Integer& v) {
  // Magnitude of the two's-complement content, then repeated division by ten.
  Bytes mag = v.Content();
  bool negative = v.IsNegative();
  if (negative) {
    for (auto& b : mag) b = static_cast<uint8_t>(~b);
    for (size_t i = mag.size(); i-- > 0;)
      if (++mag[i] != 0) break;
  }
  std::string digits;
  while (std::any_of(mag.begin(), mag.end(), [](uint8_t b) { return b != 0; })) {
    unsigned rem = 0;
    for (auto& b : mag) {
      unsigned cur = rem * 256 + b;
      b = static_cast<uint8_t>(cur / 10);
      rem = cur % 10;
    }
    digits += static_cast<char>('0' + rem);
  }
  if (digits.empty()) digits = "0";
  if (negative) digits += '-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Result<SealDataTx> ParseSealTx(ByteView der) {
  common::der::Reader top(der);
  auto outer = top.Next(common::der::kSequenceTag);
  if (!outer) return In<SealDataTx>("TX seal", Fail(outer.error()));
  auto r = top.Into(*outer);
  if (!r) return In<SealDataTx>("TX seal", Fail(r.error()));
  auto tbs = r->Next(common::der::kSequenceTag);
  if (!tbs) return In<SealDataTx>("TX seal", Fail(tbs.error()));
  auto body = r->Into(*tbs);
  if (!body) return In<SealDataTx>("TX seal", Fail(body.error()));
  SealDataTx s;
  MW_TRY_ASSIGN(auto&& fields, In("TX seal TBSSealData", ReadTbs(*body)));
  s.TBS = std::move(fields);
  auto rest = [&]() -> Status {
    MW_TRY(Into(ReadAlgorithm(*r), s.SignatureAlgorithm));
    MW_TRY(Into(r->ReadBitString(), s.SignatureValue));
    return r->ExpectEnd();
  }();
  if (!rest) return In<SealDataTx>("TX seal", Fail(rest.error()));
  s.received_ = outer->RawBytes();
  s.signed_ = tbs->RawBytes();
  return s;
}

Result<common::der::Time> SealDataTx::GetEndTime() const {
  return ExtensionTime(TBS.Extensions, oid::kTxValidUntil);
}

Result<common::der::Time> SealDataTx::GetStartTime() const {
  return ExtensionTime(TBS.Extensions, oid::kTxValidFrom);
}

Result<std::string> SealDataTx::GetIssuerCert() const { return Fail("印章数据中不包含签发者证书"); }

PictureInfo SealDataTx::GetPictureInfo() const {
  const TxSealPic& p = TBS.SealPic;
  return PictureInfo{p.Type, p.Picture.bytes, p.Width, p.Height};
}

std::string SealDataTx::GetSealSn() const { return IntegerToDecimal(TBS.SerialNumber); }

Result<Bytes> SealDataTx::GetSignature() const { return Fail("不支持获取签名结果"); }

Result<std::vector<std::string>> SealDataTx::GetUserCerts() const {
  return Fail("印章中不包含用户证书");
}

void SealDataTx::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  const TBSSealData& t = TBS;
  p.ObjectBegin("TX:SealData");
  p.ObjectBegin("TBSSealData");
  p.ValueInt("Version", t.Version);
  p.Value("SerialNumber", IntegerToDecimal(t.SerialNumber));
  PrintAlgorithm(p, t.SignatureAlgorithm, false);
  p.ValueInt("SealVersion", t.SealVersion);
  p.ValueInt("SealType", t.SealType);
  p.Value("SealIdentifier", t.SealIdentifier);
  p.Value("SealName", t.SealName);
  p.Value("SealIssuer", NameText(t.SealIssuer));
  p.Value("SealUser", NameText(t.SealUser));
  p.Value("SealHolder", NameText(t.SealHolder));
  p.ObjectBegin("CertBinding");
  p.ValueInt("CertBindingType", t.Binding.CertBindingType);
  p.ValueBytes("CertBindingValue", t.Binding.CertBindingValue);
  p.ObjectEnd(false);
  p.ValueTime("IssuerTime", t.IssuerTime);
  p.ObjectBegin("SealPic");
  p.ValueInt("Width", t.SealPic.Width);
  p.ValueInt("Height", t.SealPic.Height);
  p.Value("Type", t.SealPic.Type);
  p.ValueBytes("Picture", t.SealPic.Picture.bytes);
  p.ObjectEnd(false);
  PrintExtensions(p, {"Extensions", "ExtnID", "ExtnID", "ExtnValue"}, t.Extensions);
  p.ObjectEnd(true);
  PrintAlgorithm(p, SignatureAlgorithm, false);
  p.ValueBytes("SignatureValue", SignatureValue.bytes);
  p.ObjectEnd(true);
}

}  // namespace mw::seal::asn1
