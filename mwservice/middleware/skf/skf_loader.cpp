#include "mwservice/middleware/skf/skf_loader.h"

#include <atomic>
#include <memory>

#include "base/skf/library.h"

namespace mw::middleware::skf::native {
namespace {

// A slot's library is published once opened (release), so a reader that sees it sees the
// exports too.
std::atomic<base::skf::Library*> g_slots[kSlotCount];

const base::skf::Library* Occupied(int32_t id) {
  if (static_cast<uint32_t>(id) - 1u > kSlotCount - 1u) return nullptr;
  return g_slots[id - 1].load(std::memory_order_acquire);
}

// Calls the export at `pos` with the type of the GM/T 0016 prototype `Fn`.
template <class Fn, class... A>
ULONG Call(int32_t id, int pos, A... args) {
  const base::skf::Library* lib = Occupied(id);
  if (lib == nullptr) return SAR_FAIL;
  return lib->CallAs<Fn>(pos, args...);
}

}  // namespace

const char* ExportName(int position) { return base::skf::ExportName(position); }

ULONG loadSkf(const char* path, int32_t* id) {
  *id = 0;
  auto lib = std::make_unique<base::skf::Library>(path);
  if (!lib->loaded()) return SAR_FAIL;
  for (int i = 0; i < kSlotCount; ++i) {
    if (g_slots[i].load(std::memory_order_relaxed) != nullptr) continue;
    g_slots[i].store(lib.release(), std::memory_order_release);
    *id = i + 1;
    return SAR_OK;
  }
  return SAR_FAIL;
}

ULONG unloadSkf(int32_t id) {
  if (static_cast<uint32_t>(id) - 1u > kSlotCount - 1u) return SAR_FAIL;
  delete g_slots[id - 1].exchange(nullptr, std::memory_order_acq_rel);
  return SAR_OK;
}

ULONG waitForDevEvent(int32_t id, LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  return Call<decltype(SKF_WaitForDevEvent)>(id, 2, szDevName, pulDevNameLen, pulEvent);
}
ULONG cancelWaitForDevEvent(int32_t id) { return Call<decltype(SKF_CancelWaitForDevEvent)>(id, 3); }
ULONG enumDev(int32_t id, ULONG present, LPSTR szNameList, ULONG* pulSize) {
  BOOL b = present == 1 ? TRUE : FALSE;
  return Call<decltype(SKF_EnumDev)>(id, 4, b, szNameList, pulSize);
}
ULONG connectDev(int32_t id, LPSTR szName, DEVHANDLE* phDev) {
  return Call<decltype(SKF_ConnectDev)>(id, 5, szName, phDev);
}
ULONG disConnectDev(int32_t id, DEVHANDLE hDev) {
  return Call<decltype(SKF_DisConnectDev)>(id, 6, hDev);
}
ULONG getDevState(int32_t id, LPSTR szDevName, ULONG* pulDevState) {
  return Call<decltype(SKF_GetDevState)>(id, 7, szDevName, pulDevState);
}
ULONG setLabel(int32_t id, DEVHANDLE hDev, LPSTR szLabel) {
  return Call<decltype(SKF_SetLabel)>(id, 8, hDev, szLabel);
}
ULONG getDevInfo(int32_t id, DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return Call<decltype(SKF_GetDevInfo)>(id, 9, hDev, pDevInfo);
}
ULONG devAuth(int32_t id, DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  return Call<decltype(SKF_DevAuth)>(id, 13, hDev, pbAuthData, ulLen);
}
ULONG changePIN(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                LPSTR szNewPin, ULONG* pulRetryCount) {
  return Call<decltype(SKF_ChangePIN)>(id, 14, hApplication, ulPINType, szOldPin, szNewPin,
                                       pulRetryCount);
}
ULONG getPINInfo(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                 ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return Call<decltype(SKF_GetPINInfo)>(id, 15, hApplication, ulPINType, pulMaxRetryCount,
                                        pulRemainRetryCount, pbDefaultPin);
}
ULONG verifyPIN(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                ULONG* pulRetryCount) {
  return Call<decltype(SKF_VerifyPIN)>(id, 16, hApplication, ulPINType, szPIN, pulRetryCount);
}
ULONG unblockPIN(int32_t id, HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                 ULONG* pulRetryCount) {
  return Call<decltype(SKF_UnblockPIN)>(id, 17, hApplication, szAdminPIN, szNewUserPIN,
                                        pulRetryCount);
}
ULONG unblockPIN_Challenge_CFCA(int32_t id, HAPPLICATION hApplication, LPSTR out, ULONG* pulLen) {
  return Call<decltype(SKF_UnblockPIN)>(id, 17, hApplication, static_cast<LPSTR>(nullptr), out,
                                        pulLen);
}
ULONG unblockPIN_Auth_CFCA(int32_t id, HAPPLICATION hApplication, LPSTR szAuthCode) {
  return Call<decltype(SKF_UnblockPIN)>(id, 17, hApplication, szAuthCode,
                                        static_cast<LPSTR>(nullptr), static_cast<ULONG*>(nullptr));
}
ULONG clearSecureState(int32_t id, HAPPLICATION hApplication) {
  return Call<decltype(SKF_ClearSecureState)>(id, 18, hApplication);
}
ULONG createApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                        DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                        DWORD dwCreateFileRights, HAPPLICATION* phApplication) {
  return Call<decltype(SKF_CreateApplication)>(id, 19, hDev, szAppName, szAdminPin,
                                               dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                                               dwCreateFileRights, phApplication);
}
ULONG enumApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return Call<decltype(SKF_EnumApplication)>(id, 20, hDev, szAppName, pulSize);
}
ULONG deleteApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName) {
  return Call<decltype(SKF_DeleteApplication)>(id, 21, hDev, szAppName);
}
ULONG openApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return Call<decltype(SKF_OpenApplication)>(id, 22, hDev, szAppName, phApplication);
}
ULONG closeApplication(int32_t id, HAPPLICATION hApplication) {
  return Call<decltype(SKF_CloseApplication)>(id, 23, hApplication);
}
ULONG createFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                 ULONG ulReadRights, ULONG ulWriteRights) {
  return Call<decltype(SKF_CreateFile)>(id, 24, hApplication, szFileName, ulFileSize, ulReadRights,
                                        ulWriteRights);
}
ULONG deleteFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName) {
  return Call<decltype(SKF_DeleteFile)>(id, 25, hApplication, szFileName);
}
ULONG enumFiles(int32_t id, HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return Call<decltype(SKF_EnumFiles)>(id, 26, hApplication, szFileList, pulSize);
}
ULONG getFileInfo(int32_t id, HAPPLICATION hApplication, LPSTR szFileName,
                  FILEATTRIBUTE* pFileInfo) {
  return Call<decltype(SKF_GetFileInfo)>(id, 27, hApplication, szFileName, pFileInfo);
}
ULONG readFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
               ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
  return Call<decltype(SKF_ReadFile)>(id, 28, hApplication, szFileName, ulOffset, ulSize, pbOutData,
                                      pulOutLen);
}
ULONG writeFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                BYTE* pbData, ULONG ulSize) {
  return Call<decltype(SKF_WriteFile)>(id, 29, hApplication, szFileName, ulOffset, pbData, ulSize);
}
ULONG createContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName,
                      HCONTAINER* phContainer) {
  return Call<decltype(SKF_CreateContainer)>(id, 30, hApplication, szContainerName, phContainer);
}
ULONG deleteContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName) {
  return Call<decltype(SKF_DeleteContainer)>(id, 31, hApplication, szContainerName);
}
ULONG openContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName,
                    HCONTAINER* phContainer) {
  return Call<decltype(SKF_OpenContainer)>(id, 32, hApplication, szContainerName, phContainer);
}
ULONG closeContainer(int32_t id, HCONTAINER hContainer) {
  return Call<decltype(SKF_CloseContainer)>(id, 33, hContainer);
}
ULONG enumContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return Call<decltype(SKF_EnumContainer)>(id, 34, hApplication, szContainerName, pulSize);
}
ULONG getContainerType(int32_t id, HCONTAINER hContainer, ULONG* pulContainerType) {
  return Call<decltype(SKF_GetContainerType)>(id, 36, hContainer, pulContainerType);
}
ULONG genRandom(int32_t id, DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return Call<decltype(SKF_GenRandom)>(id, 37, hDev, pbRandom, ulRandomLen);
}
ULONG genRSAKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return Call<decltype(SKF_GenRSAKeyPair)>(id, 39, hContainer, ulBitsLen, pBlob);
}
ULONG importRSAKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                       ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
  return Call<decltype(SKF_ImportRSAKeyPair)>(id, 40, hContainer, ulSymAlgId, pbWrappedKey,
                                              ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen);
}
ULONG rsaSignData(int32_t id, HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                  BYTE* pbSignature, ULONG* pulSignLen) {
  return Call<decltype(SKF_RSASignData)>(id, 41, hContainer, pbData, ulDataLen, pbSignature,
                                         pulSignLen);
}
ULONG rsaExportSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                          RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen,
                          HANDLE* phSessionKey) {
  return Call<decltype(SKF_RSAExportSessionKey)>(id, 43, hContainer, ulAlgId, pPubKey, pbData,
                                                 pulDataLen, phSessionKey);
}
ULONG genECCKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  return Call<decltype(SKF_GenECCKeyPair)>(id, 47, hContainer, ulAlgId, pBlob);
}
ULONG importECCKeyPair(int32_t id, HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  return Call<decltype(SKF_ImportECCKeyPair)>(id, 48, hContainer, pEnvelopedKeyBlob);
}
ULONG eccSignData(int32_t id, HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                  PECCSIGNATUREBLOB pSignature) {
  return Call<decltype(SKF_ECCSignData)>(id, 49, hContainer, pbData, ulDataLen, pSignature);
}
ULONG eccExportSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                          ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData, HANDLE* phSessionKey) {
  return Call<decltype(SKF_ECCExportSessionKey)>(id, 51, hContainer, ulAlgId, pPubKey, pData,
                                                 phSessionKey);
}
ULONG extECCEncrypt(int32_t id, DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                    ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
  return Call<decltype(SKF_ExtECCEncrypt)>(id, 52, hDev, pECCPubKeyBlob, pbPlainText,
                                           ulPlainTextLen, pCipherText);
}
ULONG extECCDecrypt(int32_t id, DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                    PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return Call<decltype(SKF_ExtECCDecrypt)>(id, 53, hDev, pECCPriKeyBlob, pCipherText, pbPlainText,
                                           pulPlainTextLen);
}
ULONG extECCSign(int32_t id, DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                 ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return Call<decltype(SKF_ExtECCSign)>(id, 54, hDev, pECCPriKeyBlob, pbData, ulDataLen,
                                        pSignature);
}
ULONG extECCVerify(int32_t id, DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                   ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return Call<decltype(SKF_ExtECCVerify)>(id, 55, hDev, pECCPubKeyBlob, pbData, ulDataLen,
                                          pSignature);
}
ULONG generateAgreementDataWithECC(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                                   ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                   HANDLE* phAgreementHandle) {
  return Call<decltype(SKF_GenerateAgreementDataWithECC)>(
      id, 56, hContainer, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen, phAgreementHandle);
}
ULONG generateKeyWithECC(int32_t id, HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                         ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                         HANDLE* phKeyHandle) {
  return Call<decltype(SKF_GenerateKeyWithECC)>(id, 57, hAgreementHandle, pECCPubKeyBlob,
                                                pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle);
}
ULONG generateAgreementDataAndKeyWithECC(int32_t id, HANDLE hContainer, ULONG ulAlgId,
                                         ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                         ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                         ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                         ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                         HANDLE* phKeyHandle) {
  return Call<decltype(SKF_GenerateAgreementDataAndKeyWithECC)>(
      id, 58, hContainer, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob,
      pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle);
}
ULONG exportPublicKey(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                      ULONG* pulBlobLen) {
  return Call<decltype(SKF_ExportPublicKey)>(id, 59, hContainer, bSignFlag, pbBlob, pulBlobLen);
}
ULONG importSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                       ULONG ulWrapedLen, HANDLE* phKey) {
  return Call<decltype(SKF_ImportSessionKey)>(id, 60, hContainer, ulAlgId, pbWrapedData,
                                              ulWrapedLen, phKey);
}
ULONG setSymmKey(int32_t id, DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  return Call<decltype(SKF_SetSymmKey)>(id, 61, hDev, pbKey, ulAlgID, phKey);
}
ULONG encryptInit(int32_t id, HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return Call<decltype(SKF_EncryptInit)>(id, 62, hKey, EncryptParam);
}
ULONG encryptUpdate(int32_t id, HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                    ULONG* pulEncryptedLen) {
  return Call<decltype(SKF_EncryptUpdate)>(id, 64, hKey, pbData, ulDataLen, pbEncryptedData,
                                           pulEncryptedLen);
}
ULONG encryptFinal(int32_t id, HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return Call<decltype(SKF_EncryptFinal)>(id, 65, hKey, pbEncryptedData, pulEncryptedDataLen);
}
ULONG decryptInit(int32_t id, HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return Call<decltype(SKF_DecryptInit)>(id, 66, hKey, DecryptParam);
}
ULONG decryptUpdate(int32_t id, HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                    BYTE* pbData, ULONG* pulDataLen) {
  return Call<decltype(SKF_DecryptUpdate)>(id, 68, hKey, pbEncryptedData, ulEncryptedLen, pbData,
                                           pulDataLen);
}
ULONG decryptFinal(int32_t id, HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  return Call<decltype(SKF_DecryptFinal)>(id, 69, hKey, pbDecryptedData, pulDecryptedDataLen);
}
ULONG closeHandle(int32_t id, HANDLE hHandle) {
  return Call<decltype(SKF_CloseHandle)>(id, 78, hHandle);
}
ULONG importCertificate(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                        ULONG ulCertLen) {
  return Call<decltype(SKF_ImportCertificate)>(id, 80, hContainer, bSignFlag, pbCert, ulCertLen);
}
ULONG exportCertificate(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                        ULONG* pulCertLen) {
  return Call<decltype(SKF_ExportCertificate)>(id, 81, hContainer, bSignFlag, pbCert, pulCertLen);
}
ULONG prvKeyDecrypt(int32_t id, HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                    BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return Call<decltype(SKF_PrvKeyDecrypt)>(id, 82, hContainer, ulKeySpec, pCipherText, pbPlainText,
                                           pulPlainTextLen);
}
ULONG rsaPrvKeyDecrypt(int32_t id, HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                       BYTE* pbOutData, ULONG* pulOutDataLen) {
  return Call<decltype(SKF_RSAPrvKeyDecrypt)>(id, 83, hContainer, pbInData, ulInDataLen, pbOutData,
                                              pulOutDataLen);
}
ULONG generateKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey) {
  return Call<decltype(SKF_GenerateKey)>(id, 84, hContainer, ulAlgId, phSessionKey);
}
ULONG eccExportSessionKeyByHandle(int32_t id, HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                  PECCCIPHERBLOB pData) {
  return Call<decltype(SKF_ECCExportSessionKeyByHandle)>(id, 85, hSessionKey, pPubKey, pData);
}
ULONG rsaExportSessionKeyByHandle(int32_t id, HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey,
                                  BYTE* pbData, ULONG* pulDataLen) {
  return Call<decltype(SKF_RSAExportSessionKeyByHandle)>(id, 86, hSessionKey, pPubKey, pbData,
                                                         pulDataLen);
}
ULONG epsImportSymmKey(int32_t id, HCONTAINER hContainer, ULONG ulKeyIndex, BYTE* pbKey,
                       ULONG ulKeyLen, ULONG ulFlags) {
  return Call<decltype(EPS_ImportSymmKey)>(id, 87, hContainer, ulKeyIndex, pbKey, ulKeyLen,
                                           ulFlags);
}
ULONG epsWriteESealData(int32_t id, HAPPLICATION hApplication, BYTE* pbData, ULONG ulDataLen,
                        ULONG ulFlags) {
  return Call<decltype(EPS_WriteESealData)>(id, 88, hApplication, pbData, ulDataLen, ulFlags);
}
ULONG epsReadESealData(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId,
                       BYTE* pbData, ULONG* pulDataLen, ULONG ulFlags) {
  return Call<decltype(EPS_ReadESealData)>(id, 89, hApplication, ulKeyIndex, ulAlgId, pbData,
                                           pulDataLen, ulFlags);
}
ULONG epsEncrypt(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
                 ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
                 BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
                 ULONG ulFlags) {
  return Call<decltype(EPS_Encrypt)>(id, 90, hApplication, ulKeyIndex, ulAlgId, pbIV, ulIVLen,
                                     ulDivCount, pbDivComponent, ulDivComponentLen, pbInData,
                                     ulInDataLen, pbOutData, pulOutDataLen, ulFlags);
}
ULONG epsDecrypt(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
                 ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
                 BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
                 ULONG ulFlags) {
  return Call<decltype(EPS_Decrypt)>(id, 91, hApplication, ulKeyIndex, ulAlgId, pbIV, ulIVLen,
                                     ulDivCount, pbDivComponent, ulDivComponentLen, pbInData,
                                     ulInDataLen, pbOutData, pulOutDataLen, ulFlags);
}
ULONG epsMac(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
             ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
             BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
             ULONG ulFlags) {
  return Call<decltype(EPS_Mac)>(id, 92, hApplication, ulKeyIndex, ulAlgId, pbIV, ulIVLen,
                                 ulDivCount, pbDivComponent, ulDivComponentLen, pbInData,
                                 ulInDataLen, pbOutData, pulOutDataLen, ulFlags);
}
ULONG rsaDecrypt_SHECA(int32_t id, HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                       BYTE* pbOutData, ULONG* pulOutDataLen, BYTE flag) {
  ULONG wide = flag;
  return Call<ULONG(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*, ULONG)>(
      id, 93, hContainer, pbInData, ulInDataLen, pbOutData, pulOutDataLen, wide);
}
ULONG ex_GenRSAKeyPair_SHECA(int32_t id, HCONTAINER hContainer, ULONG ulSelector, ULONG ulBitsLen,
                             RSAPUBLICKEYBLOB* pBlob) {
  return Call<decltype(SKF_Ex_GenRSAKeyPair)>(id, 94, hContainer, ulSelector, ulBitsLen, pBlob);
}
ULONG importEncryptCert_CFCA(int32_t id, HCONTAINER hContainer, LPSTR szEncCert,
                             LPSTR szEncPriKey) {
  return Call<decltype(SKF_ImportEncryptCert)>(id, 95, hContainer, szEncCert, szEncPriKey);
}

}  // namespace mw::middleware::skf::native
