#include "mwservice/ws/handler/p11/methods.h"

#include "mwservice/ws/handler/p11/agreement.h"
#include "mwservice/ws/handler/p11/ciphers.h"
#include "mwservice/ws/handler/p11/data_objects.h"
#include "mwservice/ws/handler/p11/fields.h"
#include "mwservice/ws/handler/p11/key_pairs.h"
#include "mwservice/ws/handler/p11/login.h"
#include "mwservice/ws/handler/p11/online_admin.h"
#include "mwservice/ws/handler/p11/pkcs7.h"
#include "mwservice/ws/handler/p11/queries.h"
#include "mwservice/ws/handler/p11/reset_select.h"
#include "mwservice/ws/handler/p11/selections.h"
#include "mwservice/ws/handler/p11/sign.h"

namespace mw::ws::handler::p11 {

const kit::MethodSet& P11Methods() {
  static const kit::MethodSet set{
      // In the order of the method table; the set joins as it is built.
      {
          {"ReloadDevice", ReloadDevice},
          {"GetDeviceCount", GetDeviceCount},
          {"SelectDevice", SelectDevice},
          {"GetDevice", GetDevice},
          {"GetDeviceSN", GetDeviceSN},
          {"GetSignCertCount", GetSignCertCount},
          {"GetCertCount", GetCertCount},
          {"SelectSignCert", SelectSignCert},
          {"SelectCryptCert", SelectCryptCert},
          {"SelectSignCertFilterDevice", SelectSignCertFilterDevice},
          {"GetCertList", GetCertList},
          {"GetEncryptCertList", GetEncryptCertList},
          {"GetCertB64", GetCertB64},
          {"GetSignCert", GetSignCert},
          {"GetSignCertNotAfter", GetSignCertNotAfter},
          {"GetSignCertNotBefore", GetSignCertNotBefore},
          {"GetCertSN", GetCertSN},
          {"KLListDeviceAndCert", KLListDeviceAndCert},
          {"GetSubjectItem", GetSubjectItem},
          {"GetIssuerItem", GetIssuerItem},
          {"GetSubjectItemFromCertB64", GetSubjectItemFromCertB64},
          {"GetIssuerItemFromCertB64", GetIssuerItemFromCertB64},
          {"GetCertExtensionByOid", GetCertExtensionByOid},
          {"GetCertExtensionByOidB64", GetCertExtensionByOidB64},
          {"GetCertExtensionByOidFromCertB64", GetCertExtensionByOidFromCertB64},
          {"GetCertExtensionByOidB64FromCertB64", GetCertExtensionByOidB64FromCertB64},
          {"KLCertGetSubjectItem", KLCertGetSubjectItem},
          {"KLCertGetIssuerItem", KLCertGetIssuerItem},
          {"KLCertGetCertExtensionByOid", KLCertGetCertExtensionByOid},
          {"KLCertGetCertExtensionByOidB64", KLCertGetCertExtensionByOidB64},
          {"GenKeyPair", GenKeyPair},
          {"ImportECCKeyPair", ImportECCKeyPair},
          {"ImportCert", ImportCert},
          {"KLDeviceGenKeyPair", KLDeviceGenKeyPair},
          {"KLDeviceImportECCKeyPair", KLDeviceImportECCKeyPair},
          {"KLDeviceImportCert", KLDeviceImportCert},
          {"OnlineFormatByURL", OnlineFormatByURL},
          {"OnlineFormatByURLEx", OnlineFormatByURLEx},
          {"OnlineResetPinByURL", OnlineResetPinByURL},
          {"OnlineUnlockPINByURL", OnlineUnlockPINByURL},
          {"KLDeviceOnlineFormatByURL", KLDeviceOnlineFormatByURL},
          {"KLDeviceOnlineFormatByURLEx", KLDeviceOnlineFormatByURLEx},
          {"KLDeviceOnlineResetPinByURL", KLDeviceOnlineResetPinByURL},
          {"KLDeviceOnlineUnlockPINByURL", KLDeviceOnlineUnlockPINByURL},
          {"IsCertOnline", IsCertOnline},
          {"Login", Login},
          {"UILogin", UILogin},
          {"UnUICertLogin", UnUICertLogin},
          {"UnUICertLogout", UnUICertLogout},
          {"IsCertLogined", IsCertLogined},
          {"Logout", Logout},
          {"ChangePIN", ChangePIN},
          {"UIChangePIN", UIChangePIN},
          {"KLDeviceLogin", KLDeviceLogin},
          {"KLDeviceUILogin", KLDeviceUILogin},
          {"KLDeviceLogout", KLDeviceLogout},
          {"KLDeviceChangePIN", KLDeviceChangePIN},
          {"KLDeviceUIChangePIN", KLDeviceUIChangePIN},
          {"KLCertLogin", KLCertLogin},
          {"KLCertUILogin", KLCertUILogin},
          {"KLCertLogout", KLCertLogout},
          {"SignText", SignText},
          {"SignB64", SignB64},
          {"UnUISign", UnUISign},
          {"SignLargeDataB64", SignLargeDataB64},
          {"VerifySignatureB64", VerifySignatureB64},
          {"VerifySignatureB64FromCertB64", VerifySignatureB64FromCertB64},
          {"Digest", Digest},
          {"P7SignB64", P7SignB64},
          {"P7VerifyB64", P7VerifyB64},
          {"EnvelopB64", EnvelopB64},
          {"UnEnvelopB64", UnEnvelopB64},
          {"KLCertSignText", KLCertSignText},
          {"KLCertVerifySignatureText", KLCertVerifySignatureText},
          {"KLCertSignB64", KLCertSignB64},
          {"KLCertVerifySignatureB64", KLCertVerifySignatureB64},
          {"KLPKCS7SignB64", KLPKCS7SignB64},
          {"KLPKCS7VerifyB64", KLPKCS7VerifyB64},
          {"KLPKCS7EnvelopB64", KLPKCS7EnvelopB64},
          {"KLPKCS7UnEnvelopB64", KLPKCS7UnEnvelopB64},
          {"EncryptB64", EncryptB64},
          {"DecryptB64", DecryptB64},
          {"KLCertEncryptB64", KLCertEncryptB64},
          {"KLCertDecryptB64", KLCertDecryptB64},
          {"GenerateFileKeyB64", GenerateFileKeyB64},
          {"EncryptFile", EncryptFile},
          {"DecryptFile", DecryptFile},
          {"SymCipherGenIVB64", SymCipherGenIVB64},
          {"SymCipherGenKeyB64", SymCipherGenKeyB64},
          {"SymCipherFile", SymCipherFile},
          {"GetPubKeyData", GetPubKeyData},
          {"GenerateAgreementDataWithECC", GenerateAgreementDataWithECC},
          {"GenerateAgreementDataAndKeyWithECC", GenerateAgreementDataAndKeyWithECC},
          {"GenerateKeyWithECC", GenerateKeyWithECC},
          {"EncryptWithAgreementKey", EncryptWithAgreementKey},
          {"DecryptWithAgreementKey", DecryptWithAgreementKey},
          {"WriteDataB64", WriteDataB64},
          {"WriteDataText", WriteDataText},
          {"ReadDataB64", ReadDataB64},
          {"ReadDataText", ReadDataText},
          {"DeleteData", DeleteData},
          {"KLDeviceWriteDataB64", KLDeviceWriteDataB64},
          {"KLDeviceReadDataB64", KLDeviceReadDataB64},
          {"KLDeviceWriteDataText", KLDeviceWriteDataText},
          {"KLDeviceReadDataText", KLDeviceReadDataText},
          {"KLDeviceDeleteData", KLDeviceDeleteData},
          {"ReadRegB64", ReadRegB64},
      },
      // Methods whose empty parameter counts as none.
      {"GetDeviceSN", "GetSignCertNotAfter", "GetSignCertNotBefore"},
      // Methods that read no parameter.
      {"ReloadDevice", "GetDeviceCount", "SelectDevice", "GetSignCertCount", "GetCertCount",
       "SelectSignCert", "SelectCryptCert", "GetCertList", "GetEncryptCertList", "GetCertB64",
       "GetCertSN", "KLListDeviceAndCert", "UILogin", "Logout", "GenerateFileKeyB64"},
      // Methods whose reply is decrypted content, a data object (private ones among them) or
      // random key bytes.
      {"KLCertDecryptB64", "KLPKCS7UnEnvelopB64", "DecryptB64", "UnEnvelopB64",
       "DecryptWithAgreementKey", "ReadDataB64", "ReadDataText", "KLDeviceReadDataB64",
       "KLDeviceReadDataText", "GenerateFileKeyB64", "SymCipherGenIVB64", "SymCipherGenKeyB64"},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) {
  MW_TRY(kit::RegisterSet(table, P11Methods()));
  AddResetSelectCert(ClearKeptCerts);
  return {};
}

}  // namespace mw::ws::handler::p11
