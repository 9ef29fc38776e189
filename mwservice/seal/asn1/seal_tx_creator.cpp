#include <algorithm>
#include <ctime>
#include <mutex>

#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/seal/asn1/oids.h"
#include "mwservice/seal/asn1/seal_tx.h"
#include "mwservice/seal/asn1/x509_name.h"

namespace mw::seal::asn1 {
namespace {

using std::chrono::system_clock;

std::mutex counter_lock;
uint64_t counter = 0;

// The picture type from its first four bytes.
Result<std::string> SniffPicture(const std::string& pic) {
  if (pic.size() < 4) return Fail("不支持的图片类型");
  std::string_view head(pic.data(), 4);
  if (head.find("GIF") != std::string_view::npos) return std::string("gif");
  if (head.find("PNG") != std::string_view::npos) return std::string("png");
  return Fail("不支持的图片类型");
}

// Local midnight at the start of a YYYYMMDD day.
Result<common::der::Time> ReadDate(const std::string& text) {
  bool digits = text.size() == 8 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::tm tm{};
  if (digits) {
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(6, 2));
  }
  std::tm check = tm;
  check.tm_isdst = -1;
  std::time_t t = digits ? std::mktime(&check) : -1;
  if (!digits || t == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon)
    return Fail("日期格式错误，应为8位数字年月日: \"" + text + "\"");
  return common::der::Time::InLocalZone(system_clock::from_time_t(t));
}

Result<SealExtension> DateExtension(const common::der::Oid& id, const std::string& date) {
  MW_TRY_ASSIGN(auto&& t, ReadDate(date));
  MW_TRY_ASSIGN(auto&& value, common::der::EncodeTime(t));
  return SealExtension{id, true, std::move(value)};
}

void WriteAlgorithm(common::der::Writer& w, const common::der::Oid& alg) {
  w.Sequence([&](common::der::Writer& s) { s.WriteOid(alg); });
}

}  // namespace

common::der::Integer GenTxSealSn(system_clock::time_point now) {
  uint64_t n;
  {
    std::lock_guard lock(counter_lock);
    n = ++counter;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::string digits = std::to_string(ms) + std::to_string(n);
  // The joined digits as a big-endian number.
  Bytes mag;
  for (char c : digits) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (size_t i = mag.size(); i-- > 0;) {
      unsigned cur = mag[i] * 10u + carry;
      mag[i] = static_cast<uint8_t>(cur & 0xFF);
      carry = cur >> 8;
    }
    while (carry) {
      mag.insert(mag.begin(), static_cast<uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  return common::der::Integer::FromUnsigned(mag);
}

Result<Bytes> GetCertId(int32_t type, std::string_view name, const middleware::Certificate& cert) {
  if (type != 1) return Fail("不支持的证书绑定类型");
  const auto& items = cert.Parsed().subject.attributes;
  auto first = [&](const common::der::Oid& id) {
    std::string dotted = id.ToText();
    return std::find_if(items.begin(), items.end(), [&](auto& a) { return a.oid == dotted; });
  };
  auto it = items.end();
  if (name == "G") {
    it = first(oid::kGivenName);
  } else if (name == "CN") {
    it = first(oid::kCommonName);
  } else if (name == "GOrCN") {
    it = first(oid::kGivenName);
    if (it == items.end()) it = first(oid::kCommonName);
  }
  if (it == items.end()) return Fail("获取证书绑定信息失败");
  common::der::Writer w;
  w.Sequence([&](common::der::Writer& s) {
    s.WriteOid(common::der::Oid::Literal(it->oid));
    s.WriteText(it->value);
  });
  return std::move(w).Finish();
}

SealTxCreator::SealTxCreator(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return system_clock::now(); };
}

Result<Bytes> SealTxCreator::Create(const TxSealParam& p) const {
  if (p.UserName.empty()) return Fail("必须设置使用者");
  MW_TRY_ASSIGN(auto&& user, ToX509Name({"CN", p.UserName, {}}));
  if (p.Holder.empty()) return Fail("必须设置持有者");
  X509NameSpec holderSpec{"CN", p.Holder, {}};
  if (!p.Phone.empty()) holderSpec.Extra.emplace_back(oid::kTelephone, p.Phone);
  if (!p.IDCard.empty()) holderSpec.Extra.emplace_back(oid::kIdCardNumber, p.IDCard);
  MW_TRY_ASSIGN(auto&& holder, ToX509Name(holderSpec));
  MW_TRY_ASSIGN(auto&& issuer, ToX509Name({"CN", "Zavro", {}}));
  MW_TRY_ASSIGN(auto&& pic, common::Base64Decode(p.InputTransPicB64));
  MW_TRY_ASSIGN(auto&& picType, SniffPicture(pic));
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(p.CertB64));
  MW_TRY_ASSIGN(auto&& binding, GetCertId(p.CertIdType, p.CertIdName, cert));
  common::der::Integer serial = GenTxSealSn(clock_());

  auto issued = std::chrono::floor<std::chrono::seconds>(clock_());
  std::string identifier =
      p.SealName +
      std::to_string(system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(clock_())));

  std::vector<SealExtension> extensions;
  if (!p.EnableDate.empty()) {
    MW_TRY_ASSIGN(auto&& e, DateExtension(oid::kTxValidFrom, p.EnableDate));
    extensions.push_back(std::move(e));
  }
  if (!p.DisableDate.empty()) {
    MW_TRY_ASSIGN(auto&& e, DateExtension(oid::kTxValidUntil, p.DisableDate));
    extensions.push_back(std::move(e));
  }

  common::der::Writer tbs;
  tbs.Sequence([&](common::der::Writer& t) {
    t.WriteInteger(1);
    t.WriteInteger(serial);
    WriteAlgorithm(t, oid::kSha1);
    t.WriteInteger(1);
    t.WriteInteger(1);
    t.WriteText(common::der::kUtf8String, identifier);
    t.WriteText(common::der::kUtf8String, p.SealName);
    t.WriteRaw(issuer);
    t.WriteRaw(user);
    t.WriteRaw(holder);
    t.Sequence([&](common::der::Writer& b) {
      b.WriteInteger(int64_t{p.CertIdType});
      b.WriteOctetString(binding);
    });
    t.WriteTime(common::der::kUtcTime, common::der::Time::FromSystemTime(issued));
    t.Sequence([&](common::der::Writer& s) {
      s.WriteInteger(int64_t{p.SealPicWidth});
      s.WriteInteger(int64_t{p.SealPicHeight});
      s.WriteText(common::der::kIa5String, picType);
      s.WriteBitString(AsBytes(pic));
    });
    t.Sequence([&](common::der::Writer& list) {
      for (const auto& e : extensions) WriteExtension(list, e);
    });
  });
  MW_TRY_ASSIGN(auto&& tbsDer, std::move(tbs).Finish());
  Bytes digest = crypto::Digest(crypto::Hash::SHA1, tbsDer);

  common::der::Writer seal;
  seal.Sequence([&](common::der::Writer& s) {
    s.WriteRaw(tbsDer);
    WriteAlgorithm(s, oid::kSha1);
    s.WriteBitString(digest);
  });
  return std::move(seal).Finish();
}

}  // namespace mw::seal::asn1
