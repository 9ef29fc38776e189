#pragma once
// The methods the dispatcher runs, by family: each reads its keys, runs its wrapper and fills
// the reply. methods_sign.cpp: signing, verification and encryption; methods_kl.cpp: the KL
// composites.

#include <string>
#include <vector>

#include "plugins/p11/dispatcher.h"

namespace p11::methods {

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

// The recipients' certificates of `certs`: each object's `cert` as a text, "" for a null;
// no array gives none, and an element of another kind throws.
std::vector<std::string> RecipientCerts(const Params& params);

}  // namespace p11::methods
