#include "mwservice/ws/handler/webseal/seal_info.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mwservice/middleware/certificate.h"
#include "mwservice/seal/asn1/seal_fields.h"

namespace mw::ws::handler::webseal {

namespace {

// "2024-03-05 09:07:02" as the time states it, in its own zone.
std::string DateText(const common::der::Time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// The subject entry the DN item reads; one the certificate lacks is empty text.
Result<std::string> DnItem(const std::string& certB64, std::string_view item) {
  static constexpr std::string_view kItems[] = {"CN", "C", "O", "OU",    "S",
                                                "L",  "E", "G", "Alias", "Phone"};
  if (std::find(std::begin(kItems), std::end(kItems), item) == std::end(kItems)) {
    return Fail("不支持的DN名称");
  }
  MW_TRY_ASSIGN(auto&& cert, middleware::ParseCertificateB64(certB64));
  return cert.GetSubjectItemByName(item).value_or("");
}

// The second part of the name split at ".".
std::string_view ItemOf(std::string_view name) {
  std::string_view rest = name.substr(name.find('.') + 1);
  return rest.substr(0, rest.find('.'));
}

}  // namespace

Result<json::Value> SealInfoValue(const seal::asn1::SealParser& seal, std::string_view name) {
  if (name == "sn") return seal.GetSealSn();
  if (name == "name") return seal.GetSealName();
  if (name == "type") return seal.GetSealType();
  if (name == "beginDate") {
    MW_TRY_ASSIGN(auto&& t, seal.GetStartTime());
    return DateText(t);
  }
  if (name == "endDate") {
    MW_TRY_ASSIGN(auto&& t, seal.GetEndTime());
    return DateText(t);
  }
  if (name == "issueTime") return DateText(seal.GetIssuerTime());
  if (name.starts_with("pic.")) {
    const seal::asn1::PictureInfo pic = seal.GetPictureInfo();
    if (name == "pic.data") return seal::asn1::Base64(pic.Data);
    if (name == "pic.type") return pic.Type;
    if (name == "pic.width") return pic.Width;
    if (name == "pic.height") return pic.Height;
  }
  if (name.starts_with("issuer.")) {
    MW_TRY_ASSIGN(auto&& issuer, seal.GetIssuerCert());
    MW_TRY_ASSIGN(auto&& value, DnItem(issuer, ItemOf(name)));
    return value;
  }
  if (name.starts_with("user.")) {
    MW_TRY_ASSIGN(auto&& users, seal.GetUserCerts());
    if (users.empty()) return Fail("找不到印章证书");
    MW_TRY_ASSIGN(auto&& value, DnItem(users.front(), ItemOf(name)));
    return value;
  }
  return Fail("不支持的名称");
}

json::Value SealInfoReply(std::string_view name, json::Value value) {
  json::Value reply = json::Value::object();
  reply["ret"] = 0;
  reply[std::string(name)] = std::move(value);
  return reply;
}

}  // namespace mw::ws::handler::webseal
