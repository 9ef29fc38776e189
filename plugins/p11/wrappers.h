#pragma once
// The wrappers of the P11 control's operations, one for each method that mirrors one: each
// checks the control, renews and makes the selections it needs, calls the control and hands
// back its outputs. Inputs and outputs are texts in the ANSI code page unless marked UTF-8;
// the result is 0, the control's own result or -1; msg is UTF-8 and empty after success.
// One file per family: wrap_select.cpp, wrap_login.cpp, wrap_sign.cpp, wrap_certinfo.cpp,
// wrap_device.cpp, wrap_files.cpp.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "plugins/p11/p11_control.h"

namespace plugins::p11::wrap {

// Selection and listing.
int32_t SelectSignCert(P11Control& b, std::string& msg);
int32_t SelectCryptCert(P11Control& b, std::string& msg);
int32_t SelectDevice(P11Control& b, std::string& msg);
int32_t GetDeviceCount(P11Control& b, int32_t& count, std::string& msg);
int32_t GetSignCertCount(P11Control& b, int32_t& count, std::string& msg);
int32_t GetCertCount(P11Control& b, int32_t& count, std::string& msg);
// The device at index becomes currentDevice; serial and name in UTF-8.
int32_t GetDevice(P11Control& b, int32_t index, std::string& sn, std::string& name,
                  std::string& msg);
int32_t GetSignCert(P11Control& b, int32_t index, std::string& msg);
// The devices named (";" between them) are left out while a signing certificate is chosen.
int32_t SelectSignCertFilterDevice(P11Control& b, const std::string& names, std::string& msg);
int32_t AddIgnoreDevice(P11Control& b, const std::string& name, std::string& msg);
int32_t DeleteAllIgnoreDevice(P11Control& b, std::string& msg);
int32_t ReloadDevice(P11Control& b, std::string& msg);
int32_t DeleteFromCertStore(P11Control& b, std::string& msg);
// Each a list joined with ";": the Base64 certificates, their serials and their subject
// items 0 (both UTF-8).
struct CertLists {
  std::string certs, serials, names;
};
int32_t GetCertList(P11Control& b, CertLists& lists, std::string& msg);
int32_t GetEncryptCertList(P11Control& b, CertLists& lists, std::string& msg);
// 1 when the mobile certificate device is present, else 0.
int32_t GetSKFMobileDevCount(P11Control& b, int32_t& count, std::string& msg);
// A new soft device, logged into with the plug-in's default PIN setting.
int32_t CreateSM2SoftDevice(P11Control& b, std::string& sn, std::string& msg);

// Login and PIN.
int32_t Login(P11Control& b, const std::string& pin, std::string& msg);
int32_t UILogin(P11Control& b, std::string& msg);
int32_t CspLogin(P11Control& b, const std::string& pin, std::string& msg);
int32_t Logout(P11Control& b, std::string& msg);
int32_t ChangePIN(P11Control& b, const std::string& oldPin, const std::string& newPin,
                  std::string& msg);
int32_t UIChangePIN(P11Control& b, std::string& msg);
// result -1 when a certificate with subject item 0 equal to cn is logged in, else 0.
int32_t IsCertLogined(P11Control& b, const std::string& cn, int32_t& result, std::string& msg);
int32_t UnUICertLogin(P11Control& b, const std::string& certSN, const std::string& password,
                      std::string& msg);
int32_t UnUICertLogout(P11Control& b, const std::string& certSN, std::string& msg);

// Signing, verification, encryption.
int32_t SignText(P11Control& b, const std::string& text, std::string& signature, std::string& msg);
int32_t SignB64(P11Control& b, const std::string& dataB64, std::string& signature,
                std::string& msg);
// One piece of data signed in pieces; the signature comes with the last.
int32_t SignLargeDataB64(P11Control& b, const std::string& packetB64, int32_t count, int32_t index,
                         std::string& signature, std::string& msg);
// Signs with the signing certificate of serial certSN, without any dialog.
int32_t UnUISign(P11Control& b, const std::string& dataB64, const std::string& certSN,
                 std::string& signature, std::string& msg);
// The digest named ("sm3", "sha1"), or with a serial the one its certificate's key needs;
// digestName is what was used.
int32_t Digest(P11Control& b, const std::string& dataB64, const std::string& certSN,
               const std::string& name, std::string& digest, std::string& digestName,
               std::string& msg);
int32_t VerifySignatureB64(P11Control& b, const std::string& dataB64, const std::string& signature,
                           std::string& msg);
int32_t VerifySignatureB64FromCertB64(P11Control& b, const std::string& certB64,
                                      const std::string& dataB64, const std::string& signature,
                                      std::string& msg);
int32_t EncryptB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg);
int32_t DecryptB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg);
int32_t P7SignB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg);
// result -1 valid, 0 not.
int32_t P7VerifyB64(P11Control& b, const std::string& p7B64, int32_t& result, std::string& msg);
int32_t EnvelopB64(P11Control& b, const std::string& dataB64,
                   const std::vector<std::string>& certsB64, std::string& out, std::string& msg);
int32_t UnEnvelopB64(P11Control& b, const std::string& dataB64, std::string& out, std::string& msg);
int32_t GenerateFileKeyB64(P11Control& b, std::string& key, std::string& msg);
int32_t EncryptFile(P11Control& b, const std::string& key, const std::string& src,
                    const std::string& dst, std::string& msg);
int32_t DecryptFile(P11Control& b, const std::string& key, const std::string& src,
                    const std::string& dst, std::string& msg);

// Certificate information; items and extensions in UTF-8.
int32_t GetSubjectItem(P11Control& b, int32_t index, std::string& item, std::string& msg);
int32_t GetIssuerItem(P11Control& b, int32_t index, std::string& item, std::string& msg);
int32_t GetSubjectItemFromCertB64(P11Control& b, const std::string& certB64, int32_t index,
                                  std::string& item, std::string& msg);
int32_t GetIssuerItemFromCertB64(P11Control& b, const std::string& certB64, int32_t index,
                                 std::string& item, std::string& msg);
int32_t GetCertExtensionByOid(P11Control& b, const std::string& oid, std::string& out,
                              std::string& msg);
int32_t GetCertExtensionByOidB64(P11Control& b, const std::string& oid, std::string& out,
                                 std::string& msg);
int32_t GetCertExtensionByOidFromCertB64(P11Control& b, const std::string& certB64,
                                         const std::string& oid, std::string& out,
                                         std::string& msg);
int32_t GetCertExtensionByOidB64FromCertB64(P11Control& b, const std::string& certB64,
                                            const std::string& oid, std::string& out,
                                            std::string& msg);
int32_t GetCertB64(P11Control& b, std::string& cert, std::string& msg);
int32_t GetCertSN(P11Control& b, std::string& sn, std::string& msg);
// A negative index: signCert; otherwise the signing certificate at index, no selection kept.
int32_t GetSignCertNotBefore(P11Control& b, int32_t index, std::string& date, std::string& msg);
int32_t GetSignCertNotAfter(P11Control& b, int32_t index, std::string& date, std::string& msg);
// result -1 when a certificate with subject item 0 equal to cn is present, else 0.
int32_t IsCertOnline(P11Control& b, const std::string& cn, int32_t& result, std::string& msg);

// Device data (on the device of signCert) and key management (on the device of serial
// deviceSN, or with an empty one on the device of the current selection).
int32_t ReadDataText(P11Control& b, const std::string& name, std::string& data,
                     std::string& msg);  // data UTF-8
int32_t WriteDataText(P11Control& b, const std::string& name, const std::string& data,
                      int32_t isPrivate, std::string& msg);
int32_t ReadDataB64(P11Control& b, const std::string& name, std::string& dataB64, std::string& msg);
int32_t WriteDataB64(P11Control& b, const std::string& name, const std::string& dataB64,
                     int32_t isPrivate, std::string& msg);
int32_t DeleteData(P11Control& b, const std::string& name, std::string& msg);
int32_t GenKeyPair(P11Control& b, const std::string& deviceSN, const std::string& cn, int32_t rsa,
                   std::string& pubKeyB64, std::string& msg);
int32_t ImportECCKeyPair(P11Control& b, const std::string& deviceSN, const std::string& keysB64,
                         std::string& msg);
int32_t ImportCert(P11Control& b, const std::string& deviceSN, const std::string& certB64,
                   int32_t sign, std::string& msg);
int32_t OnlineFormatByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                          const std::string& adminPin, std::string& msg);
int32_t OnlineResetPinByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                            const std::string& userPin, std::string& msg);
int32_t OnlineUnlockPINByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                             const std::string& adminPin, const std::string& userPin,
                             std::string& msg);
// The serial of a device: the one at index (negative: the current selection's), the one
// holding the certificate of a serial or given in Base64 (empty: the current selection's),
// or currentDevice.
int32_t GetDeviceSNByIndex(P11Control& b, int32_t index, std::string& sn, std::string& msg);
int32_t GetDeviceSNByCertSN(P11Control& b, const std::string& certSN, std::string& sn,
                            std::string& msg);
int32_t GetDeviceSNByCertB64(P11Control& b, const std::string& certB64, std::string& sn,
                             std::string& msg);
int32_t GetDeviceSN(P11Control& b, std::string& sn, std::string& msg);

// Files, registry and identifiers, through the control's utility. Paths and file contents
// travel in Base64.
int32_t ReadAnsiFile(P11Control& b, const std::string& pathB64, std::string& contentB64,
                     std::string& msg);
int32_t WriteAnsiFile(P11Control& b, const std::string& pathB64, const std::string& contentB64,
                      std::string& msg);
int32_t DeleteFile(P11Control& b, const std::string& pathB64, std::string& msg);
int32_t CreateDir(P11Control& b, const std::string& pathB64, std::string& msg);
int32_t DeleteDir(P11Control& b, const std::string& pathB64, std::string& msg);
int32_t MoveDir(P11Control& b, const std::string& srcB64, const std::string& dstB64,
                std::string& msg);
int32_t FileExists(P11Control& b, const std::string& pathB64, int32_t& result, std::string& msg);
int32_t GetFolderPath(P11Control& b, int32_t folderId, std::string& pathB64, std::string& msg);
int32_t GenerateGUID(P11Control& b, std::string& guid, std::string& msg);
// A registry value: none, a number, or a text as the Base64 of its UTF-8 form.
using RegValue = std::variant<std::monostate, int32_t, std::string>;
int32_t ReadRegB64(P11Control& b, const std::string& keyB64, const std::string& nameB64,
                   RegValue& value, std::string& msg);
int32_t WriteRegB64(P11Control& b, const std::string& keyB64, const std::string& nameB64,
                    const RegValue& value, std::string& msg);

}  // namespace plugins::p11::wrap
