// Vendor extensions; left out of the build without them.
#include "softskf/container_ops.h"
#include "softskf/exports.h"
#include "softskf/session.h"

using namespace softskf;

extern "C" {

// ulKeySpec 1 selects the encryption key pair, 2 the signing one.
ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                               BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  SKF_ENTER(("hContainer", hContainer)("keySpec", ulKeySpec)(
      "cipherLen", pCipherText != nullptr ? pCipherText->CipherLen : 0)(
      "size", pulPlainTextLen != nullptr ? *pulPlainTextLen : 0));
  SKF_CANNED_BYTES(pbPlainText, pulPlainTextLen);
  return Guard([&] {
    return Sm2PrivateDecrypt(hContainer, ulKeySpec, pCipherText, pbPlainText, pulPlainTextLen);
  });
}

ULONG DEVAPI SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                                  BYTE* pbOutData, ULONG* pulOutDataLen) {
  SKF_ENTER(("hContainer", hContainer)("len", ulInDataLen)(
      "size", pulOutDataLen != nullptr ? *pulOutDataLen : 0));
  SKF_CANNED_BYTES(pbOutData, pulOutDataLen);
  return Guard([&] {
    return RsaPrivateDecrypt(hContainer, pbInData, ulInDataLen, pbOutData, pulOutDataLen);
  });
}

// Both forms share this one definition: a caller of the five-argument form leaves the flag
// word undefined, and the flag changes nothing here.
ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                            BYTE* pbOutData, ULONG* pulOutDataLen, ULONG) {
  SKF_ENTER(("hContainer", hContainer)("len", ulInDataLen)(
      "size", pulOutDataLen != nullptr ? *pulOutDataLen : 0));
  SKF_CANNED_BYTES(pbOutData, pulOutDataLen);
  return Guard([&] {
    return RsaPrivateDecrypt(hContainer, pbInData, ulInDataLen, pbOutData, pulOutDataLen);
  });
}

// ulSelector 2 makes the encryption key pair; any other value the signing one.
ULONG DEVAPI SKF_Ex_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulSelector, ULONG ulBitsLen,
                                  RSAPUBLICKEYBLOB* pBlob) {
  SKF_ENTER(("hContainer", hContainer)("selector", ulSelector)("bits", ulBitsLen));
  SKF_CANNED_RECORD(pBlob);
  return Guard([&] { return GenerateRsaPair(hContainer, ulSelector != 2, ulBitsLen, pBlob); });
}

ULONG DEVAPI SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey) {
  SKF_ENTER(("hContainer", hContainer)("algId", ulAlgId));
  return Guard([&]() -> ULONG {
    if (phSessionKey == nullptr) return SAR_INVALIDPARAMERR;
    *phSessionKey = nullptr;
    if (!SessionAlgSupported(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    Access a;
    if (ULONG rv = Open(hContainer, HandleType::Container, a)) return rv;
    *phSessionKey = NewSessionKey(a.handle, ulAlgId, RandomBytes(kSessionKeyLen));
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                             PECCCIPHERBLOB pData) {
  SKF_ENTER(("hKey", hSessionKey));
  return Guard([&]() -> ULONG {
    std::shared_ptr<SessionKeyState> s;
    if (ULONG rv = FindSessionKey(hSessionKey, s)) return rv;
    std::lock_guard lock(s->mu);
    return WrapForEcc(pPubKey, s->key, pData);
  });
}

ULONG DEVAPI SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey,
                                             BYTE* pbData, ULONG* pulDataLen) {
  SKF_ENTER(("hKey", hSessionKey)("size", pulDataLen != nullptr ? *pulDataLen : 0));
  return Guard([&]() -> ULONG {
    std::shared_ptr<SessionKeyState> s;
    if (ULONG rv = FindSessionKey(hSessionKey, s)) return rv;
    std::lock_guard lock(s->mu);
    return WrapForRsa(pPubKey, s->key, pbData, pulDataLen);
  });
}

ULONG DEVAPI SKF_ImportEncryptCert(HCONTAINER hContainer, LPSTR, LPSTR) {
  SKF_ENTER(("hContainer", hContainer));
  return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI EPS_ImportSymmKey(HCONTAINER hContainer, ULONG ulKeyIndex, BYTE*, ULONG ulKeyLen,
                               ULONG ulFlags) {
  SKF_ENTER(("hContainer", hContainer)("keyIndex", ulKeyIndex)("len", ulKeyLen)("flags", ulFlags));
  return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI EPS_WriteESealData(HAPPLICATION hApplication, BYTE*, ULONG ulDataLen, ULONG ulFlags) {
  SKF_ENTER(("hApp", hApplication)("len", ulDataLen)("flags", ulFlags));
  return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI EPS_ReadESealData(HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE*,
                               ULONG*, ULONG ulFlags) {
  SKF_ENTER(("hApp", hApplication)("keyIndex", ulKeyIndex)("algId", ulAlgId)("flags", ulFlags));
  return SAR_NOTSUPPORTYETERR;
}

#define SOFTSKF_EPS_CIPHER(name)                                                                  \
  ULONG DEVAPI name(HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE*,            \
                    ULONG ulIVLen, ULONG ulDivCount, BYTE*, ULONG ulDivComponentLen, BYTE*,       \
                    ULONG ulInDataLen, BYTE*, ULONG*, ULONG ulFlags) {                            \
    SKF_ENTER(("hApp", hApplication)("keyIndex", ulKeyIndex)("algId", ulAlgId)("ivLen", ulIVLen)( \
        "divCount", ulDivCount)("divLen", ulDivComponentLen)("len", ulInDataLen)("flags",         \
                                                                                 ulFlags));       \
    return SAR_NOTSUPPORTYETERR;                                                                  \
  }

SOFTSKF_EPS_CIPHER(EPS_Encrypt)
SOFTSKF_EPS_CIPHER(EPS_Decrypt)
SOFTSKF_EPS_CIPHER(EPS_Mac)

}  // extern "C"
