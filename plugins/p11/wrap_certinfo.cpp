// Wrappers that read certificates: subject and issuer items, extensions, the certificate
// itself, its serial and dates, and whether one of a name is present.
#include "plugins/p11/helpers.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

// An operation on the certificate the control makes of certB64, its text in UTF-8.
int32_t OnCertB64(P11Control& b, const std::string& certB64, const Operation& op,
                  std::vector<Variant> args, std::string& out, std::string& msg) {
  out.clear();
  ObjectPtr cert;
  if (int32_t rc = CertOfB64(b, certB64, cert, msg); rc != 0) return rc;
  return CallText(b, cert, op, std::move(args), Enc::Utf8, out, msg);
}

// A date of signCert, or of the signing certificate at index without keeping it.
int32_t SignCertDate(P11Control& b, int32_t index, const Operation& op, std::string& date,
                     std::string& msg) {
  date.clear();
  ObjectPtr cert;
  if (index < 0) {
    if (int32_t rc = Selected(b, true, Sel::Sign, msg); rc != 0) return rc;
    cert = b.signCert;
  } else {
    if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
    if (int32_t rc =
            CallObject(b, b.control, control::GetSignCert, {Variant::I4(index)}, cert, msg);
        rc != 0) {
      return rc;
    }
  }
  Variant v;
  const int32_t rc = b.Call(cert, op, {}, &v, msg);
  if (rc == 0) date = FormatCertDate(v.date());
  return rc;
}

}  // namespace

int32_t GetSubjectItem(P11Control& b, int32_t index, std::string& item, std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetSubjectItem, {Variant::Int(index)}, Enc::Utf8,
                    item, msg);
}

int32_t GetIssuerItem(P11Control& b, int32_t index, std::string& item, std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetIssuerItem, {Variant::Int(index)}, Enc::Utf8,
                    item, msg);
}

int32_t GetSubjectItemFromCertB64(P11Control& b, const std::string& certB64, int32_t index,
                                  std::string& item, std::string& msg) {
  return OnCertB64(b, certB64, cert::GetSubjectItem, {Variant::Int(index)}, item, msg);
}

int32_t GetIssuerItemFromCertB64(P11Control& b, const std::string& certB64, int32_t index,
                                 std::string& item, std::string& msg) {
  return OnCertB64(b, certB64, cert::GetIssuerItem, {Variant::Int(index)}, item, msg);
}

int32_t GetCertExtensionByOid(P11Control& b, const std::string& oid, std::string& out,
                              std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetCertExtensionByOid, {Text(oid)}, Enc::Utf8, out,
                    msg);
}

int32_t GetCertExtensionByOidB64(P11Control& b, const std::string& oid, std::string& out,
                                 std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetCertExtensionByOidB64, {Text(oid)}, Enc::Utf8,
                    out, msg);
}

int32_t GetCertExtensionByOidFromCertB64(P11Control& b, const std::string& certB64,
                                         const std::string& oid, std::string& out,
                                         std::string& msg) {
  return OnCertB64(b, certB64, cert::GetCertExtensionByOid, {Text(oid)}, out, msg);
}

int32_t GetCertExtensionByOidB64FromCertB64(P11Control& b, const std::string& certB64,
                                            const std::string& oid, std::string& out,
                                            std::string& msg) {
  return OnCertB64(b, certB64, cert::GetCertExtensionByOidB64, {Text(oid)}, out, msg);
}

int32_t GetCertB64(P11Control& b, std::string& cert, std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetCertB64, {}, Enc::Cp, cert, msg);
}

int32_t GetCertSN(P11Control& b, std::string& sn, std::string& msg) {
  return OnCertText(b, true, Sel::Current, cert::GetCertSN, {}, Enc::Utf8, sn, msg);
}

int32_t GetSignCertNotBefore(P11Control& b, int32_t index, std::string& date, std::string& msg) {
  return SignCertDate(b, index, cert::GetNotBefore, date, msg);
}

int32_t GetSignCertNotAfter(P11Control& b, int32_t index, std::string& date, std::string& msg) {
  return SignCertDate(b, index, cert::GetNotAfter, date, msg);
}

int32_t IsCertOnline(P11Control& b, const std::string& cn, int32_t& result, std::string& msg) {
  return CertNamed(
      b, cn, [](P11Control&, const ObjectPtr&) { return true; }, result, msg);
}

}  // namespace plugins::p11::wrap
