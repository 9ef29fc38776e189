#include <cstdio>
#include <ctime>

#include "mwservice/common/base64.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/signature_formats.h"
#include "mwservice/timestamp/timestamp.h"

namespace mw::seal::asn1 {
namespace {

constexpr int64_t kVersion = 4;

// "YYYY-MM-DD hh:mm:ss" of the clock time as the time carries it.
std::string TextTime(const common::der::Time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// The text form read as clock time of the machine's zone.
Result<common::der::Time> ReadTextTime(ByteView b) {
  std::string s(b.begin(), b.end());
  int y, mo, d, h, mi, sec;
  char tail;
  bool shaped =
      s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' &&
      s[16] == ':' &&
      std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail) == 6;
  if (!shaped) return Fail("时间格式错误: \"" + s + "\"");
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  std::tm check = tm;
  std::time_t at = std::mktime(&check);
  if (at == -1 || check.tm_mday != d || check.tm_mon != mo - 1 || check.tm_min != mi ||
      check.tm_sec != sec)
    return Fail("时间格式错误: \"" + s + "\"");
  return common::der::Time::InLocalZone(std::chrono::system_clock::from_time_t(at));
}

template <class T>
Status Take(Result<T> r, T& out) {
  MW_TRY(r);
  out = std::move(*r);
  return {};
}

}  // namespace

Result<SesSignature> ParseSignatureGm(ByteView der) {
  common::der::Reader top(der);
  MW_TRY_ASSIGN(auto&& outer, top.Sequence());
  SesSignature s;
  MW_TRY_ASSIGN(auto&& tbsElement, outer.Next(common::der::kSequenceTag));
  s.signed_ = tbsElement.RawBytes();
  MW_TRY_ASSIGN(auto&& tbs, outer.Into(tbsElement));
  auto read = [&]() -> Status {
    MW_TRY(Take(tbs.ReadInt64(), s.Version));
    MW_TRY_ASSIGN(auto&& seal, tbs.Next(common::der::kSequenceTag));
    MW_TRY(Take(ParseSealGm(seal.raw), s.Eseal));
    MW_TRY_ASSIGN(auto&& time, tbs.ReadBitString());
    s.TimeInfo = std::move(time.bytes);
    MW_TRY_ASSIGN(auto&& hash, tbs.ReadBitString());
    s.DataHash = std::move(hash.bytes);
    MW_TRY_ASSIGN(auto&& prop, tbs.Next(common::der::Tag::Univ(common::der::kIa5String)));
    s.PropertyInfo.assign(prop.content.begin(), prop.content.end());
    MW_TRY(Take(tbs.ReadOctetString(), s.Cert));
    MW_TRY(Take(tbs.ReadOid(), s.SignatureAlgorithm));
    MW_TRY(tbs.ExpectEnd());
    MW_TRY_ASSIGN(auto&& sig, outer.ReadBitString());
    s.Signature = std::move(sig.bytes);
    return outer.ExpectEnd();
  };
  MW_TRY(read());
  return s;
}

Result<common::der::Time> SesSignature::GetSignTime() const {
  if (timestamp::ParseTimeStampResp(TimeInfo)) return TimeStampTime(TimeInfo);
  common::der::Reader r(TimeInfo);
  if (auto t = r.ReadTime()) return ToLocal(*t);
  return ReadTextTime(TimeInfo);
}

Result<std::string> SesSignature::GetTimeStamp() const {
  if (!timestamp::ParseTimeStampResp(TimeInfo)) return Fail("不存在时间戳");
  return Base64(TimeInfo);
}

void SesSignature::Print(std::ostream& out, int depth) const {
  ObjectPrinter p(out, depth);
  p.ObjectBegin("GM:SesSignature");
  p.ObjectBegin("TBSSign");
  p.ValueInt("Version", Version);
  p.Value("Eseal", EmbeddedSealText(Eseal));
  p.ValueBytes("TimeInfo", TimeInfo);
  p.ValueBytes("DataHash", DataHash);
  p.Value("PropertyInfo", PropertyInfo);
  p.ValueBytes("Cert", Cert);
  p.Value("ObjectIdentifier", SignatureAlgorithm.ToText());
  p.ObjectEnd(false);
  p.ValueBytes("Signature", Signature);
  p.ObjectEnd(true);
}

Result<Bytes> CreateSignatureGm(const SignatureCreateParam& param) {
  MW_TRY_ASSIGN(auto&& digest, SignedDigest(param));
  MW_TRY_ASSIGN(auto&& cert, SignerCertDer(param));
  common::der::Oid alg = OidOfSignAlg(param.SignAlg);

  Bytes timeInfo;
  if (param.TimeStampSigner) {
    common::provider::TimeStampRequestData req{param.Data, param.Hash.value_or(Bytes{}),
                                               param.HashAlg};
    MW_TRY_ASSIGN(auto&& stamp, TakeTimeStamp(param, req));
    timeInfo = std::move(stamp);
  } else if (param.TimeFormat == "sk") {
    std::string text = TextTime(param.SignTime);
    timeInfo.assign(text.begin(), text.end());
  } else {
    common::der::Time utc0 = common::der::Time::FromSystemTime(param.SignTime.ToSystemTime());
    utc0.nanos = 0;
    MW_TRY_ASSIGN(auto&& utc, common::der::EncodeTime(utc0));
    timeInfo = std::move(utc);
  }

  MW_TRY_ASSIGN(auto&& seal, ParseSealGmB64(param.Seal));
  MW_TRY_ASSIGN(auto&& sealDer, seal.GetEncode());

  common::der::Writer tw;
  tw.Sequence([&](common::der::Writer& t) {
    t.WriteInteger(kVersion);
    t.WriteRaw(sealDer);
    t.WriteBitString(timeInfo);
    t.WriteBitString(digest);
    t.WriteText(common::der::kIa5String, param.PropertyInfo);
    t.WriteOctetString(cert);
    t.WriteOid(alg);
  });
  MW_TRY_ASSIGN(auto&& tbs, std::move(tw).Finish());
  MW_TRY_ASSIGN(auto&& sig, param.Signer->Sign(tbs, param.SignAlg));

  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteRaw(tbs);
    s.WriteBitString(sig);
  });
  return std::move(w).Finish();
}

}  // namespace mw::seal::asn1
