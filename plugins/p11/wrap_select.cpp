// Wrappers that select, count and list devices and certificates, and keep the control's list
// of ignored devices.
#include <cstdio>

#include "plugins/p11/helpers.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

int32_t Count(P11Control& b, const Operation& op, int32_t& count, std::string& msg) {
  count = 0;
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  return CallNumber(b, b.control, op, {}, count, msg);
}

struct ListKind {
  const Operation& count;
  const Operation& item;
};

int32_t List(P11Control& b, const ListKind& kind, CertLists& lists, std::string& msg) {
  lists = {};
  int32_t n = 0;
  if (int32_t rc = Count(b, kind.count, n, msg); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr cert;
    std::string sn, b64, name;
    int32_t rc = CallObject(b, b.control, kind.item, {Variant::I4(i)}, cert, msg);
    if (rc == 0 && cert) rc = CallText(b, cert, cert::GetCertSN, {}, Enc::Utf8, sn, msg);
    if (rc == 0 && !sn.empty()) rc = CallText(b, cert, cert::GetCertB64, {}, Enc::Cp, b64, msg);
    if (rc == 0 && !b64.empty()) {
      rc = CallText(b, cert, cert::GetSubjectItem, {Variant::Int(0)}, Enc::Utf8, name, msg);
    }
    if (rc != 0) return rc;  // what was gathered stays
    if (!cert || sn.empty() || b64.empty() || name.empty()) break;
    const char* sep = i == 0 ? "" : ";";
    lists.certs += sep + b64;
    lists.serials += sep + sn;
    lists.names += sep + name;
  }
  msg.clear();
  return 0;
}

}  // namespace

int32_t SelectSignCert(P11Control& b, std::string& msg) { return b.SelectSignCert(msg); }

int32_t SelectCryptCert(P11Control& b, std::string& msg) {
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  return b.SelectCryptCert(msg);
}

int32_t SelectDevice(P11Control& b, std::string& msg) {
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  return b.SelectDevice(msg);
}

int32_t GetDeviceCount(P11Control& b, int32_t& count, std::string& msg) {
  return Count(b, control::GetDeviceCount, count, msg);
}

int32_t GetSignCertCount(P11Control& b, int32_t& count, std::string& msg) {
  return Count(b, control::GetSignCertCount, count, msg);
}

int32_t GetCertCount(P11Control& b, int32_t& count, std::string& msg) {
  return Count(b, control::GetCertCount, count, msg);
}

int32_t GetDevice(P11Control& b, int32_t index, std::string& sn, std::string& name,
                  std::string& msg) {
  sn.clear();
  name.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  if (index < 0) {
    msg = BstrToUtf8(u"参数错误");
    return -1;
  }
  b.currentDevice.reset();
  int32_t rc =
      CallObject(b, b.control, control::GetDevice, {Variant::I4(index)}, b.currentDevice, msg);
  if (rc != 0 || !b.currentDevice) return rc;
  rc = CallText(b, b.currentDevice, device::GetSN, {}, Enc::Utf8, sn, msg);
  if (rc != 0) return rc;
  return CallText(b, b.currentDevice, device::GetName, {}, Enc::Utf8, name, msg);
}

int32_t GetSignCert(P11Control& b, int32_t index, std::string& msg) {
  return b.UseSignCertByIndex(index, msg);
}

int32_t SelectSignCertFilterDevice(P11Control& b, const std::string& names, std::string& msg) {
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  const std::vector<std::string> list = SplitList(names, ";");
  std::string ignored;
  for (const auto& n : list) CallNone(b, b.control, control::AddIgnoreDevice, {Text(n)}, ignored);
  const int32_t rc = b.SelectSignCert(msg);  // currentCert follows on success
  for (const auto& n : list) {
    CallNone(b, b.control, control::DeleteIgnoreDevice, {Text(n)}, ignored);
  }
  return rc;
}

int32_t AddIgnoreDevice(P11Control& b, const std::string& name, std::string& msg) {
  return OnControl(b, false, control::AddIgnoreDevice, {Text(name)}, msg);
}

int32_t DeleteAllIgnoreDevice(P11Control& b, std::string& msg) {
  return OnControl(b, false, control::DeleteAllIgnoreDevice, {}, msg);
}

int32_t ReloadDevice(P11Control& b, std::string& msg) {
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  std::string ignored;
  CallNone(b, b.control, control::ReloadDevice, {}, ignored);  // the second one decides
  return CallNone(b, b.control, control::ReloadDevice2, {}, msg);
}

int32_t DeleteFromCertStore(P11Control& b, std::string& msg) {
  int32_t n = 0;
  if (int32_t rc = Count(b, control::GetCertCount, n, msg); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr cert;
    std::string ignored;
    if (CallObject(b, b.control, control::GetCert, {Variant::I4(i)}, cert, ignored) == 0 && cert) {
      CallNone(b, cert, cert::DeleteFromCertStore, {}, ignored);
    }
  }
  return CallNone(b, b.control, control::ReloadDevice, {}, msg);
}

int32_t GetCertList(P11Control& b, CertLists& lists, std::string& msg) {
  return List(b, {control::GetSignCertCount, control::GetSignCert}, lists, msg);
}

int32_t GetEncryptCertList(P11Control& b, CertLists& lists, std::string& msg) {
  return List(b, {control::GetEncryptCertCount, control::GetEncryptCert}, lists, msg);
}

int32_t GetSKFMobileDevCount(P11Control& b, int32_t& count, std::string& msg) {
  static const std::string kMobile = BstrToAnsi(u"KelmoCA手机国密数字证书设备");
  int32_t n = 0;
  int32_t rc = Count(b, control::GetDeviceCount, n, msg);
  count = 0;
  if (rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    ObjectPtr device;
    rc = CallObject(b, b.control, control::GetDevice, {Variant::I4(i)}, device, msg);
    if (rc != 0 || !device) {
      std::fputs("no device!\n", stdout);
      continue;
    }
    std::string name;
    rc = CallText(b, device, device::GetName, {}, Enc::Cp, name, msg);
    if (rc == 0 && name == kMobile) {
      count = 1;
      return 0;
    }
  }
  return rc;  // msg: the last call's error text, or ""
}

}  // namespace plugins::p11::wrap
