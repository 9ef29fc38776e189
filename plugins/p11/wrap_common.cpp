#include "plugins/p11/wrap_common.h"

#include "plugins/p11/text.h"

namespace plugins::p11::wrap {

std::string Out(const Variant& v, Enc enc) {
  if (v.type() != platform::automation::VarType::BStr) return {};
  return enc == Enc::Cp ? BstrToAnsi(v.bstr()) : BstrToUtf8(v.bstr());
}

int32_t Prepare(P11Control& b, bool refresh, std::string& msg) {
  if (!b.EnsureControl()) {
    msg = b.errorText;
    return -1;
  }
  if (refresh) b.RefreshSelections();
  msg.clear();
  return 0;
}

ObjectPtr& Member(P11Control& b, Sel sel) {
  switch (sel) {
    case Sel::Sign:
      return b.signCert;
    case Sel::Encrypt:
      return b.encryptCert;
    case Sel::Current:
      break;
  }
  return b.currentCert;
}

int32_t Selected(P11Control& b, bool refresh, Sel sel, std::string& msg) {
  if (int32_t rc = Prepare(b, refresh, msg); rc != 0) return rc;
  if (Member(b, sel)) return 0;
  switch (sel) {
    case Sel::Sign:
      return b.SelectSignCert(msg);
    case Sel::Encrypt:
      return b.SelectCryptCert(msg);
    case Sel::Current:
      break;
  }
  return b.SelectCert(msg);
}

int32_t CallText(P11Control& b, const ObjectPtr& on, const Operation& op, std::vector<Variant> args,
                 Enc enc, std::string& out, std::string& msg) {
  Variant v;
  int32_t rc = b.Call(on, op, std::move(args), &v, msg);
  out = rc == 0 ? Out(v, enc) : std::string();
  return rc;
}

int32_t CallBool(P11Control& b, const ObjectPtr& on, const Operation& op, std::vector<Variant> args,
                 int32_t& out, std::string& msg) {
  Variant v;
  int32_t rc = b.Call(on, op, std::move(args), &v, msg);
  out = rc == 0 && v.boolVal() == platform::automation::VARIANT_TRUE ? -1 : 0;
  return rc;
}

int32_t CallNumber(P11Control& b, const ObjectPtr& on, const Operation& op,
                   std::vector<Variant> args, int32_t& out, std::string& msg) {
  Variant v;
  int32_t rc = b.Call(on, op, std::move(args), &v, msg);
  out = rc == 0 ? v.i4() : 0;
  return rc;
}

int32_t CallObject(P11Control& b, const ObjectPtr& on, const Operation& op,
                   std::vector<Variant> args, ObjectPtr& out, std::string& msg) {
  Variant v;
  int32_t rc = b.Call(on, op, std::move(args), &v, msg);
  out = rc == 0 ? v.object() : nullptr;
  return rc;
}

int32_t OnCert(P11Control& b, bool refresh, Sel sel, const Operation& op, std::vector<Variant> args,
               std::string& msg) {
  if (int32_t rc = Selected(b, refresh, sel, msg); rc != 0) return rc;
  return CallNone(b, Member(b, sel), op, std::move(args), msg);
}

int32_t OnCertText(P11Control& b, bool refresh, Sel sel, const Operation& op,
                   std::vector<Variant> args, Enc enc, std::string& out, std::string& msg) {
  out.clear();
  if (int32_t rc = Selected(b, refresh, sel, msg); rc != 0) return rc;
  return CallText(b, Member(b, sel), op, std::move(args), enc, out, msg);
}

int32_t CertOfB64(P11Control& b, const std::string& certB64, ObjectPtr& cert, std::string& msg) {
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  return CallObject(b, b.control, control::CreateCertFromB64, {Text(certB64)}, cert, msg);
}

int32_t OnControl(P11Control& b, bool refresh, const Operation& op, std::vector<Variant> args,
                  std::string& msg) {
  if (int32_t rc = Prepare(b, refresh, msg); rc != 0) return rc;
  return CallNone(b, b.control, op, std::move(args), msg);
}

int32_t OnUtility(P11Control& b, const Operation& op, std::vector<Variant> args, std::string& msg) {
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  return CallNone(b, b.utility, op, std::move(args), msg);
}

int32_t CertNamed(P11Control& b, const std::string& cn,
                  bool (*accept)(P11Control& b, const ObjectPtr& cert), int32_t& result,
                  std::string& msg) {
  result = 0;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  int32_t n = 0;
  int32_t rc = CallNumber(b, b.control, control::GetCertCount, {}, n, msg);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr cert;
    std::string name, ignored;
    if (CallObject(b, b.control, control::GetCert, {Variant::I4(i)}, cert, ignored) != 0) continue;
    rc = CallText(b, cert, cert::GetSubjectItem, {Variant::Int(0)}, Enc::Cp, name, msg);
    if (rc == 0 && name == cn && accept(b, cert)) {
      result = -1;
      return 0;
    }
  }
  return rc;
}

int32_t Refuse(const char16_t* text, std::string& msg) {
  msg = BstrToUtf8(text);
  return -1;
}

int32_t SignCertBySN(P11Control& b, const std::string& certSN, ObjectPtr& cert, std::string& msg) {
  cert.reset();
  int32_t n = 0;
  if (int32_t rc = CallNumber(b, b.control, control::GetSignCertCount, {}, n, msg); rc != 0) {
    return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr c;
    if (int32_t rc = CallObject(b, b.control, control::GetSignCert, {Variant::I4(i)}, c, msg);
        rc != 0) {
      return rc;
    }
    std::string sn, ignored;
    if (c && CallText(b, c, cert::GetCertSN, {}, Enc::Cp, sn, ignored) == 0 && sn == certSN) {
      cert = std::move(c);
      msg.clear();
      return 0;
    }
  }
  return Refuse(u"证书不存在", msg);
}

int32_t DeviceOfSignCert(P11Control& b, ObjectPtr& device, std::string& msg) {
  device.reset();
  if (int32_t rc = Selected(b, true, Sel::Sign, msg); rc != 0) return rc;
  std::string ignored;
  CallObject(b, b.signCert, cert::GetDevice, {}, device, ignored);
  return 0;
}

}  // namespace plugins::p11::wrap
