#pragma once
// The methods the dispatcher runs, by family: each reads its keys, runs its wrapper and fills
// the reply. methods_sign.cpp: signing, verification and encryption; methods_kl.cpp: the KL
// composites; methods_cert.cpp: devices, certificates, their fields, login and PINs;
// methods_data.cpp: data objects, key management and online administration;
// methods_files.cpp: file keys, files, folders, registry, programs and the machine.

#include <string>
#include <vector>

#include "plugins/p11/dispatcher.h"

namespace plugins::p11::methods {

void SignText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SignLargeDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void EncryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DecryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void P7SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void P7VerifyB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void EnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnEnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void VerifySignatureB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void VerifySignatureB64FromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void Digest(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnUISign(P11Plugin& plugin, const Params& params, Json::Value& reply);

void KLListDeviceAndCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceLogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceUILogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceLogout(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceUIChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceWriteDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceReadDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceWriteDataText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceReadDataText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceDeleteData(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceCreateSM2SoftDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceGenKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceImportECCKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceImportCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceOnlineFormatByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceOnlineResetPinByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLDeviceOnlineUnlockPINByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertLogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertUILogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertLogout(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertSignText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertVerifySignatureText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertGetSubjectItem(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertGetIssuerItem(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertGetCertExtensionByOid(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertGetCertExtensionByOidB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertEncryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertDecryptB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertSignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLCertVerifySignatureB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLPKCS7SignB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLPKCS7VerifyB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLPKCS7EnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KLPKCS7UnEnvelopB64(P11Plugin& plugin, const Params& params, Json::Value& reply);

void SelectSignCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetDeviceCount(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SelectDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSKFMobileDevCount(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSignCertCount(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SelectCryptCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void Login(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UILogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UIChangePIN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSubjectItem(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSubjectItemFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetIssuerItem(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetIssuerItemFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertExtensionByOid(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertExtensionByOidB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertExtensionByOidFromCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertExtensionByOidB64FromCertB64(P11Plugin& plugin, const Params& params,
                                         Json::Value& reply);
void GetCertB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertCount(P11Plugin& plugin, const Params& params, Json::Value& reply);
void IsCertOnline(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSignCertNotBefore(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSignCertNotAfter(P11Plugin& plugin, const Params& params, Json::Value& reply);
void IsCertLogined(P11Plugin& plugin, const Params& params, Json::Value& reply);
void Logout(P11Plugin& plugin, const Params& params, Json::Value& reply);
void CspLogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetSignCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ReloadDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DeleteFromCertStore(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetDeviceSN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertSN(P11Plugin& plugin, const Params& params, Json::Value& reply);
void SelectSignCertFilterDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetCertList(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetEncryptCertList(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnUICertLogin(P11Plugin& plugin, const Params& params, Json::Value& reply);
void UnUICertLogout(P11Plugin& plugin, const Params& params, Json::Value& reply);
void AddIgnoreDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DeleteAllIgnoreDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);

void WriteDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ReadDataB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void WriteDataText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ReadDataText(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DeleteData(P11Plugin& plugin, const Params& params, Json::Value& reply);
void CreateSM2SoftDevice(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GenKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ImportECCKeyPair(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ImportCert(P11Plugin& plugin, const Params& params, Json::Value& reply);
void OnlineFormatByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);
void OnlineResetPinByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);
void OnlineUnlockPINByURL(P11Plugin& plugin, const Params& params, Json::Value& reply);

void GenerateFileKeyB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void EncryptFile(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DecryptFile(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ReadRegB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void WriteRegB64(P11Plugin& plugin, const Params& params, Json::Value& reply);
void Execute(P11Plugin& plugin, const Params& params, Json::Value& reply);
void KillProcess(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetMachineInfo(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GenerateGUID(P11Plugin& plugin, const Params& params, Json::Value& reply);
void ReadAnsiFile(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DeleteFile(P11Plugin& plugin, const Params& params, Json::Value& reply);
void WriteAnsiFile(P11Plugin& plugin, const Params& params, Json::Value& reply);
void CreateDir(P11Plugin& plugin, const Params& params, Json::Value& reply);
void DeleteDir(P11Plugin& plugin, const Params& params, Json::Value& reply);
void MoveDir(P11Plugin& plugin, const Params& params, Json::Value& reply);
void FileExists(P11Plugin& plugin, const Params& params, Json::Value& reply);
void GetFolderPath(P11Plugin& plugin, const Params& params, Json::Value& reply);

// The recipients' certificates of `certs`: each object's `cert` as a text, "" for a null;
// no array gives none, and an element of another kind throws.
std::vector<std::string> RecipientCerts(const Params& params);

}  // namespace plugins::p11::methods
