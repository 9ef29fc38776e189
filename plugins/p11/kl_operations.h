#pragma once
// The binding's operations behind the KL composite methods: each finds its device or its
// certificate by serial number, turns the texts into the control's strings, calls one
// operation of it and reports the control's result code and error text. The device
// operations also serve the mirroring methods that are given a device serial number.
// Inputs and outputs are texts in the ANSI code page unless marked UTF-8; the result is the
// control's own or -1; msg is UTF-8 and empty after success.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/p11/p11_control.h"

namespace plugins::p11::kl {

// The reply of the listing of every device with its first signing and encryption
// certificate: deviceCount, deviceList, ret and msg.
void ListDeviceAndCert(P11Control& b, Json::Value& reply);

// On the device whose serial is deviceSN: -1 and "设备不存在" when there is none.
int32_t DeviceLogin(P11Control& b, const std::string& deviceSN, const std::string& pin,
                    std::string& msg);
int32_t DeviceUILogin(P11Control& b, const std::string& deviceSN, std::string& msg);
int32_t DeviceLogout(P11Control& b, const std::string& deviceSN, std::string& msg);
int32_t DeviceChangePIN(P11Control& b, const std::string& deviceSN, const std::string& oldPin,
                        const std::string& newPin, std::string& msg);
int32_t DeviceUIChangePIN(P11Control& b, const std::string& deviceSN, std::string& msg);
// The object is private only when isPrivate is 1.
int32_t DeviceWriteDataB64(P11Control& b, const std::string& deviceSN, const std::string& name,
                           const std::string& dataB64, int32_t isPrivate, std::string& msg);
int32_t DeviceReadDataB64(P11Control& b, const std::string& deviceSN, const std::string& name,
                          std::string& dataB64, std::string& msg);
int32_t DeviceWriteDataText(P11Control& b, const std::string& deviceSN, const std::string& name,
                            const std::string& data, int32_t isPrivate, std::string& msg);
int32_t DeviceReadDataText(P11Control& b, const std::string& deviceSN, const std::string& name,
                           std::string& dataUtf8, std::string& msg);
int32_t DeviceDeleteData(P11Control& b, const std::string& deviceSN, const std::string& name,
                         std::string& msg);
// An RSA pair for any rsaFlag but 0.
int32_t DeviceGenKeyPair(P11Control& b, const std::string& deviceSN, const std::string& certCN,
                         int32_t rsaFlag, std::string& pubKeyB64, std::string& msg);
int32_t DeviceImportECCKeyPair(P11Control& b, const std::string& deviceSN,
                               const std::string& keysB64, std::string& msg);
// A signing certificate for any signFlag but 0.
int32_t DeviceImportCert(P11Control& b, const std::string& deviceSN, const std::string& certB64,
                         int32_t signFlag, std::string& msg);
int32_t DeviceOnlineFormatByURL(P11Control& b, const std::string& deviceSN, const std::string& url,
                                const std::string& adminPin, std::string& msg);
int32_t DeviceOnlineResetPinByURL(P11Control& b, const std::string& deviceSN,
                                  const std::string& url, const std::string& userPin,
                                  std::string& msg);
int32_t DeviceOnlineUnlockPINByURL(P11Control& b, const std::string& deviceSN,
                                   const std::string& url, const std::string& adminPin,
                                   const std::string& userPin, std::string& msg);

// On the certificate whose serial is certSN, looked up in the signing, the encryption or
// the whole list as each says: -1 and "证书不存在" when there is none.
int32_t CertLogin(P11Control& b, const std::string& certSN, const std::string& pin,
                  std::string& msg);                                              // signing
int32_t CertUILogin(P11Control& b, const std::string& certSN, std::string& msg);  // signing
int32_t CertLogout(P11Control& b, const std::string& certSN, std::string& msg);   // signing
int32_t CertSignText(P11Control& b, const std::string& certSN, const std::string& text,
                     std::string& signature, std::string& msg);  // signing
int32_t CertSignB64(P11Control& b, const std::string& certSN, const std::string& srcB64,
                    std::string& signature, std::string& msg);  // signing
int32_t CertVerifySignature(P11Control& b, const std::string& certSN, const std::string& data,
                            const std::string& signature, std::string& msg);  // signing
int32_t CertEncryptB64(P11Control& b, const std::string& certSN, const std::string& plainB64,
                       std::string& cipherB64, std::string& msg);  // encryption
int32_t CertDecryptB64(P11Control& b, const std::string& certSN, const std::string& cipherB64,
                       std::string& plainB64, std::string& msg);  // encryption
// Items and extensions in UTF-8; the item numbering is the control's.
int32_t CertGetSubjectItem(P11Control& b, const std::string& certSN, int32_t index,
                           std::string& content, std::string& msg);  // all
int32_t CertGetIssuerItem(P11Control& b, const std::string& certSN, int32_t index,
                          std::string& content, std::string& msg);  // all
int32_t CertGetExtensionByOid(P11Control& b, const std::string& certSN, const std::string& oid,
                              std::string& info, std::string& msg);  // all
int32_t CertGetExtensionByOidB64(P11Control& b, const std::string& certSN, const std::string& oid,
                                 std::string& info, std::string& msg);  // all

// PKCS#7 messages, on an object made for the one call: -1 and "生成PKCS7对象失败" when the
// control makes none.
int32_t Pkcs7SignB64(P11Control& b, const std::string& certSN, const std::string& srcB64,
                     std::string& p7Signature, std::string& msg);  // signing
// result -1 valid, 0 not.
int32_t Pkcs7VerifyB64(P11Control& b, const std::string& p7Signature, int32_t& result,
                       std::string& msg);
// Every certificate of the list is added as a recipient, in order, none with an empty list.
int32_t Pkcs7EnvelopB64(P11Control& b, const std::vector<std::string>& certs,
                        const std::string& srcB64, std::string& enveloped, std::string& msg);
int32_t Pkcs7UnEnvelopB64(P11Control& b, const std::string& certSN, const std::string& envelopedB64,
                          std::string& b64data,
                          std::string& msg);  // encryption

}  // namespace plugins::p11::kl
