#include "mwservice/seal/asn1/seal_tx.h"

#include <algorithm>

#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/x509_name.h"

namespace mw::seal {
namespace {

template <class T>
Status Into(Result<T> r, T& out) {
  if (!r) return tl::unexpected(r.error());
  out = std::move(*r);
  return {};
}

Result<AlgorithmIdentifier> ReadAlgorithm(der::Reader& in) {
  auto r = in.Sequence();
  if (!r) return tl::unexpected(r.error());
  AlgorithmIdentifier a;
  if (auto s = Into(r->ReadOid(), a.Algorithm); !s) return tl::unexpected(s.error());
  if (!r->AtEnd()) {
    auto p = r->Next();
    if (!p) return tl::unexpected(p.error());
    a.Parameters = p->RawBytes();
  }
  if (auto end = r->ExpectEnd(); !end) return tl::unexpected(end.error());
  return a;
}

Result<Bytes> ReadRawName(der::Reader& in) {
  auto e = in.Next(der::kSequenceTag);
  if (!e) return tl::unexpected(e.error());
  return e->RawBytes();
}

Result<TBSSealData> ReadTbs(der::Reader r) {
  TBSSealData t;
  auto step = [&]() -> Status {
    if (auto s = Into(r.ReadInt32(), t.Version); !s) return s;
    if (auto s = Into(r.ReadInteger(), t.SerialNumber); !s) return s;
    if (auto s = Into(ReadAlgorithm(r), t.SignatureAlgorithm); !s) return s;
    if (auto s = Into(r.ReadInt32(), t.SealVersion); !s) return s;
    if (auto s = Into(r.ReadInt32(), t.SealType); !s) return s;
    if (auto s = Into(r.ReadText(), t.SealIdentifier); !s) return s;
    if (auto s = Into(r.ReadText(), t.SealName); !s) return s;
    if (auto s = Into(ReadRawName(r), t.SealIssuer); !s) return s;
    if (auto s = Into(ReadRawName(r), t.SealUser); !s) return s;
    if (auto s = Into(ReadRawName(r), t.SealHolder); !s) return s;
    auto binding = r.Sequence();
    if (!binding) return tl::unexpected(binding.error());
    if (auto s = Into(binding->ReadInt32(), t.Binding.CertBindingType); !s) return s;
    if (auto s = Into(binding->ReadOctetString(), t.Binding.CertBindingValue); !s) return s;
    if (auto s = binding->ExpectEnd(); !s) return s;
    if (auto s = Into(r.ReadTime(), t.IssuerTime); !s) return s;
    auto pic = r.Sequence();
    if (!pic) return tl::unexpected(pic.error());
    if (auto s = Into(pic->ReadInt32(), t.SealPic.Width); !s) return s;
    if (auto s = Into(pic->ReadInt32(), t.SealPic.Height); !s) return s;
    if (auto s = Into(pic->ReadText(), t.SealPic.Type); !s) return s;
    if (auto s = Into(pic->ReadBitString(), t.SealPic.Picture); !s) return s;
    if (auto s = pic->ExpectEnd(); !s) return s;
    auto ext = r.Sequence();
    if (!ext) return tl::unexpected(ext.error());
    if (auto s = Into(ReadExtensions(*ext), t.Extensions); !s) return s;
    return r.ExpectEnd();
  };
  if (auto s = step(); !s) return tl::unexpected(s.error());
  return t;
}

Result<der::Time> ExtensionTime(const std::vector<SealExtension>& list, const der::Oid& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.Id == id; });
  if (it == list.end()) return Fail("未找到指定的扩展项");
  der::Reader r(it->Value);
  auto t = r.ReadTime();
  if (!t) return t;
  return ToLocal(*t);
}

void PrintAlgorithm(ObjectPrinter& p, const AlgorithmIdentifier& a, bool last) {
  p.ObjectBegin("SignatureAlgorithm");
  p.Value("Algorithm", a.Algorithm.ToText());
  Bytes params;
  if (a.Parameters) {
    der::Reader r(*a.Parameters);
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

std::string IntegerToDecimal(const der::Integer& v) {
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
  der::Reader top(der);
  auto outer = top.Next(der::kSequenceTag);
  if (!outer) return In<SealDataTx>("TX seal", tl::unexpected(outer.error()));
  auto r = top.Into(*outer);
  if (!r) return In<SealDataTx>("TX seal", tl::unexpected(r.error()));
  auto tbs = r->Next(der::kSequenceTag);
  if (!tbs) return In<SealDataTx>("TX seal", tl::unexpected(tbs.error()));
  auto body = r->Into(*tbs);
  if (!body) return In<SealDataTx>("TX seal", tl::unexpected(body.error()));
  SealDataTx s;
  auto fields = In("TX seal TBSSealData", ReadTbs(*body));
  if (!fields) return tl::unexpected(fields.error());
  s.TBS = std::move(*fields);
  auto rest = [&]() -> Status {
    if (auto st = Into(ReadAlgorithm(*r), s.SignatureAlgorithm); !st) return st;
    if (auto st = Into(r->ReadBitString(), s.SignatureValue); !st) return st;
    return r->ExpectEnd();
  }();
  if (!rest) return In<SealDataTx>("TX seal", tl::unexpected(rest.error()));
  s.received_ = outer->RawBytes();
  s.signed_ = tbs->RawBytes();
  return s;
}

Result<der::Time> SealDataTx::GetEndTime() const {
  return ExtensionTime(TBS.Extensions, oid::kTxValidUntil);
}

Result<der::Time> SealDataTx::GetStartTime() const {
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

}  // namespace mw::seal
