// Wrappers on a device: its data objects, key pairs, imports and online administration, its
// serial number, and the making of a soft device.
#include "platform/registry.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"
#include "plugins/p11/wrappers.h"

namespace plugins::p11::wrap {
namespace {

// The user PIN a new soft device is logged into with: a setting of the plug-in.
std::string DefaultSoftDevicePin() {
  namespace reg = platform::registry;
  auto key = reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\KLWSMsgAPI_P11");
  if (key) {
    if (auto pin = key->GetString("DefaultSoftDevicePin"); pin && !pin->empty()) {
      return Utf8ToAnsi(*pin);
    }
  }
  return "640917";
}

// An operation on the device of signCert, with a text output or none; no device there: -1.
int32_t OnDataDevice(P11Control& b, const Operation& op, std::vector<Variant> args, Enc enc,
                     std::string* out, std::string& msg) {
  if (out) out->clear();
  ObjectPtr device;
  if (int32_t rc = DeviceOfSignCert(b, device, msg); rc != 0) return rc;
  if (!device) return Refuse(u"设备不存在", msg);
  if (out) return CallText(b, device, op, std::move(args), enc, *out, msg);
  return CallNone(b, device, op, std::move(args), msg);
}

// The device of a serial, or with an empty serial the current selection's (may stay none).
int32_t TargetDevice(P11Control& b, const std::string& deviceSN, ObjectPtr& device,
                     std::string& msg) {
  device.reset();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (!deviceSN.empty()) {
    device = b.FindDeviceBySN(deviceSN);
    if (!device) {
      b.LastErrorText(msg);
      return -1;
    }
    return 0;
  }
  if (int32_t rc = b.DeviceOfCurrentSelection(msg); rc != 0) return rc;
  device = b.currentDevice;
  return 0;
}

int32_t OnTargetDevice(P11Control& b, const std::string& deviceSN, const Operation& op,
                       std::vector<Variant> args, std::string* out, std::string& msg) {
  if (out) out->clear();
  ObjectPtr device;
  if (int32_t rc = TargetDevice(b, deviceSN, device, msg); rc != 0 || !device) return rc;
  if (out) return CallText(b, device, op, std::move(args), Enc::Cp, *out, msg);
  return CallNone(b, device, op, std::move(args), msg);
}

// The serial of the device found; none found: success with an empty serial.
int32_t SerialOf(P11Control& b, const ObjectPtr& device, std::string& sn, std::string& msg) {
  if (!device) return 0;
  return CallText(b, device, device::GetSN, {}, Enc::Cp, sn, msg);
}

int32_t SerialOfCurrentSelection(P11Control& b, std::string& sn, std::string& msg) {
  if (int32_t rc = b.DeviceOfCurrentSelection(msg); rc != 0) return rc;
  return SerialOf(b, b.currentDevice, sn, msg);
}

// The serial of the device holding the certificate of serial certSN.
int32_t SerialOfCertDevice(P11Control& b, const std::string& certSN, std::string& sn,
                           std::string& msg) {
  ObjectPtr device = b.FindDeviceOfCertSN(certSN);
  if (!device) return Refuse(u"设备不存在", msg);
  return SerialOf(b, device, sn, msg);
}

}  // namespace

int32_t ReadDataText(P11Control& b, const std::string& name, std::string& data, std::string& msg) {
  return OnDataDevice(b, device::ReadDataText, {Text(name)}, Enc::Utf8, &data, msg);
}

int32_t WriteDataText(P11Control& b, const std::string& name, const std::string& data,
                      int32_t isPrivate, std::string& msg) {
  return OnDataDevice(b, device::WriteDataText, {Text(name), Text(data), FlagIfOne(isPrivate)},
                      Enc::Cp, nullptr, msg);
}

int32_t ReadDataB64(P11Control& b, const std::string& name, std::string& dataB64,
                    std::string& msg) {
  return OnDataDevice(b, device::ReadDataB64, {Text(name)}, Enc::Cp, &dataB64, msg);
}

int32_t WriteDataB64(P11Control& b, const std::string& name, const std::string& dataB64,
                     int32_t isPrivate, std::string& msg) {
  return OnDataDevice(b, device::WriteDataB64, {Text(name), Text(dataB64), FlagIfOne(isPrivate)},
                      Enc::Cp, nullptr, msg);
}

int32_t DeleteData(P11Control& b, const std::string& name, std::string& msg) {
  return OnDataDevice(b, device::DeleteData, {Text(name)}, Enc::Cp, nullptr, msg);
}

int32_t GenKeyPair(P11Control& b, const std::string& deviceSN, const std::string& cn, int32_t rsa,
                   std::string& pubKeyB64, std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::GenKeyPair, {Text(cn), FlagIfNotZero(rsa)}, &pubKeyB64,
                        msg);
}

int32_t ImportECCKeyPair(P11Control& b, const std::string& deviceSN, const std::string& keysB64,
                         std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::ImportECCKeyPair, {Text(keysB64)}, nullptr, msg);
}

int32_t ImportCert(P11Control& b, const std::string& deviceSN, const std::string& certB64,
                   int32_t sign, std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::ImportCert, {Text(certB64), FlagIfNotZero(sign)},
                        nullptr, msg);
}

int32_t OnlineFormatByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                          const std::string& adminPin, std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::OnlineFormatByURL, {Text(url), Text(adminPin)},
                        nullptr, msg);
}

int32_t OnlineResetPinByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                            const std::string& userPin, std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::OnlineResetPinByURL, {Text(url), Text(userPin)},
                        nullptr, msg);
}

int32_t OnlineUnlockPINByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                             const std::string& adminPin, const std::string& userPin,
                             std::string& msg) {
  return OnTargetDevice(b, deviceSN, device::OnlineUnlockPINByURL,
                        {Text(url), Text(adminPin), Text(userPin)}, nullptr, msg);
}

int32_t GetDeviceSNByIndex(P11Control& b, int32_t index, std::string& sn, std::string& msg) {
  sn.clear();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (index < 0) return SerialOfCurrentSelection(b, sn, msg);
  ObjectPtr device;
  std::string ignored;
  CallObject(b, b.control, control::GetDevice, {Variant::I4(index)}, device, ignored);
  if (!device) return Refuse(u"设备不存在", msg);
  return SerialOf(b, device, sn, msg);
}

int32_t GetDeviceSNByCertSN(P11Control& b, const std::string& certSN, std::string& sn,
                            std::string& msg) {
  sn.clear();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (certSN.empty()) return SerialOfCurrentSelection(b, sn, msg);
  return SerialOfCertDevice(b, certSN, sn, msg);
}

int32_t GetDeviceSNByCertB64(P11Control& b, const std::string& certB64, std::string& sn,
                             std::string& msg) {
  sn.clear();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (certB64.empty()) return SerialOfCurrentSelection(b, sn, msg);
  ObjectPtr cert;
  std::string certSN, ignored;
  CallObject(b, b.control, control::CreateCertFromB64, {Text(certB64)}, cert, ignored);
  if (cert) CallText(b, cert, cert::GetCertSN, {}, Enc::Cp, certSN, ignored);
  if (certSN.empty()) return Refuse(u"证书内容不正确", msg);
  return SerialOfCertDevice(b, certSN, sn, msg);
}

int32_t GetDeviceSN(P11Control& b, std::string& sn, std::string& msg) {
  sn.clear();
  if (int32_t rc = Prepare(b, true, msg); rc != 0) return rc;
  if (!b.currentDevice) {
    if (int32_t rc = b.SelectDevice(msg); rc != 0) return rc;
  }
  return SerialOf(b, b.currentDevice, sn, msg);
}

int32_t CreateSM2SoftDevice(P11Control& b, std::string& sn, std::string& msg) {
  sn.clear();
  if (int32_t rc = Prepare(b, false, msg); rc != 0) return rc;
  ObjectPtr device;
  if (int32_t rc = CallObject(b, b.control, control::CreateSM2SoftDevice, {}, device, msg);
      rc < 0) {
    return rc;
  }
  const int32_t rc = CallNone(b, device, device::Login, {Text(DefaultSoftDevicePin())}, msg);
  std::string ignored;
  CallText(b, device, device::GetSN, {}, Enc::Cp, sn, ignored);
  if (rc == 0) b.currentDevice = device;
  return rc;
}

}  // namespace plugins::p11::wrap
