#pragma once
// The P11 control's class and its five interfaces as the plug-in uses them: each operation's
// name, by which it is invoked, and its position in its interface, kept as data. Positions
// not listed exist in the control but are not used here.

#include <string_view>

namespace plugins::p11 {

inline constexpr const char* kControlClsid = "{59B3BFD5-6CC5-4FFA-90E8-C1E5AFCB42E9}";
inline constexpr const char* kControlIid = "{97D889EA-25C1-429A-AEEF-ED74BB53A47C}";

struct Operation {
  int position;
  std::string_view name;
};

namespace control {
inline constexpr Operation GetCertCount{2, "GetCertCount"};
inline constexpr Operation GetCert{3, "GetCert"};
inline constexpr Operation GetSignCertCount{4, "GetSignCertCount"};
inline constexpr Operation GetSignCert{5, "GetSignCert"};
inline constexpr Operation GetEncryptCertCount{6, "GetEncryptCertCount"};
inline constexpr Operation GetEncryptCert{7, "GetEncryptCert"};
inline constexpr Operation SelectCert{8, "SelectCert"};
inline constexpr Operation SelectSignCert{9, "SelectSignCert"};
inline constexpr Operation SelectCryptCert{10, "SelectCryptCert"};
inline constexpr Operation ReloadDevice{11, "ReloadDevice"};
inline constexpr Operation GetDeviceCount{12, "GetDeviceCount"};
inline constexpr Operation GetDevice{13, "GetDevice"};
inline constexpr Operation SelectDevice{14, "SelectDevice"};
inline constexpr Operation AddIgnoreDevice{15, "AddIgnoreDevice"};
inline constexpr Operation DeleteIgnoreDevice{16, "DeleteIgnoreDevice"};
inline constexpr Operation DeleteAllIgnoreDevice{17, "DeleteAllIgnoreDevice"};
inline constexpr Operation CreateCertFromB64{21, "CreateCertFromB64"};
inline constexpr Operation ReloadDevice2{22, "ReloadDevice2"};
inline constexpr Operation GetUtility{23, "GetUtility"};
inline constexpr Operation SetCallback{27, "SetCallback"};
inline constexpr Operation CreatePKCS7{28, "CreatePKCS7"};
inline constexpr Operation CreateSM2SoftDevice{31, "CreateSM2SoftDevice"};
inline constexpr Operation kAll[] = {GetCertCount,        GetCert,
                                     GetSignCertCount,    GetSignCert,
                                     GetEncryptCertCount, GetEncryptCert,
                                     SelectCert,          SelectSignCert,
                                     SelectCryptCert,     ReloadDevice,
                                     GetDeviceCount,      GetDevice,
                                     SelectDevice,        AddIgnoreDevice,
                                     DeleteIgnoreDevice,  DeleteAllIgnoreDevice,
                                     CreateCertFromB64,   ReloadDevice2,
                                     GetUtility,          SetCallback,
                                     CreatePKCS7,         CreateSM2SoftDevice};
}  // namespace control

namespace device {
inline constexpr Operation GetName{1, "GetName"};
inline constexpr Operation GetSN{2, "GetSN"};
inline constexpr Operation IsValid{3, "IsValid"};
inline constexpr Operation Login{4, "Login"};
inline constexpr Operation UILogin{5, "UILogin"};
inline constexpr Operation GetSignCert{9, "GetSignCert"};
inline constexpr Operation GetEncryptCert{11, "GetEncryptCert"};
inline constexpr Operation ReadDataText{31, "ReadDataText"};
inline constexpr Operation WriteDataText{32, "WriteDataText"};
inline constexpr Operation ReadDataB64{33, "ReadDataB64"};
inline constexpr Operation WriteDataB64{34, "WriteDataB64"};
inline constexpr Operation DeleteData{35, "DeleteData"};
inline constexpr Operation ChangePIN{42, "ChangePIN"};
inline constexpr Operation UIChangePIN{43, "UIChangePIN"};
inline constexpr Operation Logout{44, "Logout"};
inline constexpr Operation OnlineResetPinByURL{68, "OnlineResetPinByURL"};
inline constexpr Operation OnlineFormatByURL{69, "OnlineFormatByURL"};
inline constexpr Operation ImportCert{74, "ImportCert"};
inline constexpr Operation GenKeyPair{75, "GenKeyPair"};
inline constexpr Operation ImportECCKeyPair{77, "ImportECCKeyPair"};
inline constexpr Operation OnlineUnlockPINByURL{85, "OnlineUnlockPINByURL"};
inline constexpr Operation kAll[] = {GetName,
                                     GetSN,
                                     IsValid,
                                     Login,
                                     UILogin,
                                     GetSignCert,
                                     GetEncryptCert,
                                     ReadDataText,
                                     WriteDataText,
                                     ReadDataB64,
                                     WriteDataB64,
                                     DeleteData,
                                     ChangePIN,
                                     UIChangePIN,
                                     Logout,
                                     OnlineResetPinByURL,
                                     OnlineFormatByURL,
                                     ImportCert,
                                     GenKeyPair,
                                     ImportECCKeyPair,
                                     OnlineUnlockPINByURL};
}  // namespace device

namespace cert {
inline constexpr Operation GetCertB64{1, "GetCertB64"};
inline constexpr Operation GetNotAfter{4, "GetNotAfter"};
inline constexpr Operation GetNotBefore{5, "GetNotBefore"};
inline constexpr Operation GetSubjectItem{10, "GetSubjectItem"};
inline constexpr Operation GetIssuerItem{12, "GetIssuerItem"};
inline constexpr Operation GetCertSN{14, "GetCertSN"};
inline constexpr Operation GetDevice{17, "GetDevice"};
inline constexpr Operation SignText{19, "SignText"};
inline constexpr Operation Login{22, "Login"};
inline constexpr Operation UILogin{23, "UILogin"};
inline constexpr Operation EncryptB64{25, "EncryptB64"};
inline constexpr Operation DecryptB64{26, "DecryptB64"};
inline constexpr Operation Logout{30, "Logout"};
inline constexpr Operation DeleteFromCertStore{32, "DeleteFromCertStore"};
inline constexpr Operation IsLogined{33, "IsLogined"};
inline constexpr Operation VerifySignatureText{37, "VerifySignatureText"};
inline constexpr Operation VerifySignatureB64{39, "VerifySignatureB64"};
inline constexpr Operation SignB64{41, "SignB64"};
inline constexpr Operation GetCertExtensionByOid{44, "GetCertExtensionByOid"};
inline constexpr Operation IsRSA{46, "IsRSA"};
inline constexpr Operation GetCertExtensionByOidB64{48, "GetCertExtensionByOidB64"};
inline constexpr Operation CspLogin{52, "CspLogin"};
inline constexpr Operation SetNoUI{54, "SetNoUI"};
inline constexpr Operation kAll[] = {GetCertB64,
                                     GetNotAfter,
                                     GetNotBefore,
                                     GetSubjectItem,
                                     GetIssuerItem,
                                     GetCertSN,
                                     GetDevice,
                                     SignText,
                                     Login,
                                     UILogin,
                                     EncryptB64,
                                     DecryptB64,
                                     Logout,
                                     DeleteFromCertStore,
                                     IsLogined,
                                     VerifySignatureText,
                                     VerifySignatureB64,
                                     SignB64,
                                     GetCertExtensionByOid,
                                     IsRSA,
                                     GetCertExtensionByOidB64,
                                     CspLogin,
                                     SetNoUI};
}  // namespace cert

namespace pkcs7 {
inline constexpr Operation AddCert{1, "AddCert"};
inline constexpr Operation EnvelopB64{3, "EnvelopB64"};
inline constexpr Operation UnEnvelopB64{6, "UnEnvelopB64"};
inline constexpr Operation ClearCerts{8, "ClearCerts"};
inline constexpr Operation SetDecryptCert{12, "SetDecryptCert"};
inline constexpr Operation SetSignCert{15, "SetSignCert"};
inline constexpr Operation P7SignB64{17, "P7SignB64"};
inline constexpr Operation P7VerifyB64{21, "P7VerifyB64"};
inline constexpr Operation kAll[] = {AddCert,        EnvelopB64,  UnEnvelopB64, ClearCerts,
                                     SetDecryptCert, SetSignCert, P7SignB64,    P7VerifyB64};
}  // namespace pkcs7

namespace utility {
inline constexpr Operation ReadRegB64{7, "ReadRegB64"};
inline constexpr Operation WriteRegB64{8, "WriteRegB64"};
inline constexpr Operation DeleteFile{12, "DeleteFile"};
inline constexpr Operation FileExists{13, "FileExists"};
inline constexpr Operation EncodeB64{14, "EncodeB64"};
inline constexpr Operation DecodeB64{15, "DecodeB64"};
inline constexpr Operation GetFolderPath{22, "GetFolderPath"};
inline constexpr Operation Digest{55, "Digest"};
inline constexpr Operation CreateDir{71, "CreateDir"};
inline constexpr Operation ReadAnsiFile{87, "ReadAnsiFile"};
inline constexpr Operation WriteAnsiFile{92, "WriteAnsiFile"};
inline constexpr Operation GenerateFileKeyB64{96, "GenerateFileKeyB64"};
inline constexpr Operation EncryptFile{97, "EncryptFile"};
inline constexpr Operation DecryptFile{98, "DecryptFile"};
inline constexpr Operation GenerateGUID{104, "GenerateGUID"};
inline constexpr Operation MoveDir{105, "MoveDir"};
inline constexpr Operation DeleteDir{106, "DeleteDir"};
inline constexpr Operation kAll[] = {
    ReadRegB64,    WriteRegB64, DeleteFile,   FileExists,   EncodeB64,     DecodeB64,
    GetFolderPath, Digest,      CreateDir,    ReadAnsiFile, WriteAnsiFile, GenerateFileKeyB64,
    EncryptFile,   DecryptFile, GenerateGUID, MoveDir,      DeleteDir};
}  // namespace utility

}  // namespace plugins::p11
