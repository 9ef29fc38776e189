#pragma once
// The native table of loaded SKF libraries: 256 slots, each holding one library of the shared
// binding (opened by its full path, its 94 known exports resolved by name once at load).
//
// Every operation takes the slot id first and the export's own arguments after it, and
// returns the export's result unchanged, or SAR_FAIL (0x0A000001) when no library stands
// behind the id, or SAR_NOTSUPPORTYETERR (0x0A000003) when the library lacks the export.
// The layer keeps no state besides the table, takes no lock and logs nothing: loads and
// unloads are serialised by the driver object; an unload must not overlap a call through
// the same slot.

#include <cstdint>

#include "base/skf/library.h"
#include "base/skf/skf_api.h"

namespace mw::middleware::skf::native {

inline constexpr int kSlotCount = 256;
inline constexpr int kExportCount = base::skf::kExportCount;

// Opens the library at `path` with local symbols (vendors' identical SKF_* names stay
// apart) into the lowest free slot. 0 with `*id` the slot id (1 to 256), or SAR_FAIL with
// `*id` 0 when the library cannot be opened or every slot is taken.
ULONG loadSkf(const char* path, int32_t* id);

// Closes the slot's library. SAR_FAIL only for an id outside 1 to 256; 0 for a free slot.
ULONG unloadSkf(int32_t id);

// The name of the export at a position (2 to 95), for tests and messages.
const char* ExportName(int position);

ULONG waitForDevEvent(int32_t id, LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
ULONG cancelWaitForDevEvent(int32_t id);
// `present` goes to the library as TRUE only when it is exactly 1.
ULONG enumDev(int32_t id, ULONG present, LPSTR szNameList, ULONG* pulSize);
ULONG connectDev(int32_t id, LPSTR szName, DEVHANDLE* phDev);
ULONG disConnectDev(int32_t id, DEVHANDLE hDev);
ULONG getDevState(int32_t id, LPSTR szDevName, ULONG* pulDevState);
ULONG setLabel(int32_t id, DEVHANDLE hDev, LPSTR szLabel);
ULONG getDevInfo(int32_t id, DEVHANDLE hDev, DEVINFO* pDevInfo);
ULONG devAuth(int32_t id, DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
ULONG changePIN(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                LPSTR szNewPin, ULONG* pulRetryCount);
ULONG getPINInfo(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                 ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
ULONG verifyPIN(int32_t id, HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                ULONG* pulRetryCount);
ULONG unblockPIN(int32_t id, HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                 ULONG* pulRetryCount);
// SKF_UnblockPIN with no administrator PIN: the key writes a challenge into `out` and its
// length into `*pulLen`.
ULONG unblockPIN_Challenge_CFCA(int32_t id, HAPPLICATION hApplication, LPSTR out, ULONG* pulLen);
// SKF_UnblockPIN with the authorisation code in place of the administrator PIN.
ULONG unblockPIN_Auth_CFCA(int32_t id, HAPPLICATION hApplication, LPSTR szAuthCode);
ULONG clearSecureState(int32_t id, HAPPLICATION hApplication);
ULONG createApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                        DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                        DWORD dwCreateFileRights, HAPPLICATION* phApplication);
ULONG enumApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
ULONG deleteApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName);
ULONG openApplication(int32_t id, DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
ULONG closeApplication(int32_t id, HAPPLICATION hApplication);
ULONG createFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                 ULONG ulReadRights, ULONG ulWriteRights);
ULONG deleteFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName);
ULONG enumFiles(int32_t id, HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
ULONG getFileInfo(int32_t id, HAPPLICATION hApplication, LPSTR szFileName,
                  FILEATTRIBUTE* pFileInfo);
ULONG readFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
               ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen);
ULONG writeFile(int32_t id, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                BYTE* pbData, ULONG ulSize);
ULONG createContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName,
                      HCONTAINER* phContainer);
ULONG deleteContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName);
ULONG openContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName,
                    HCONTAINER* phContainer);
ULONG closeContainer(int32_t id, HCONTAINER hContainer);
ULONG enumContainer(int32_t id, HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
ULONG getContainerType(int32_t id, HCONTAINER hContainer, ULONG* pulContainerType);
ULONG genRandom(int32_t id, DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
ULONG genRSAKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
ULONG importRSAKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                       ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
ULONG rsaSignData(int32_t id, HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                  BYTE* pbSignature, ULONG* pulSignLen);
ULONG rsaExportSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                          RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen,
                          HANDLE* phSessionKey);
ULONG genECCKeyPair(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
ULONG importECCKeyPair(int32_t id, HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
ULONG eccSignData(int32_t id, HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                  PECCSIGNATUREBLOB pSignature);
ULONG eccExportSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                          ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData, HANDLE* phSessionKey);
ULONG extECCEncrypt(int32_t id, DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                    ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText);
ULONG extECCDecrypt(int32_t id, DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                    PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
ULONG extECCSign(int32_t id, DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                 ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
ULONG extECCVerify(int32_t id, DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                   ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
ULONG generateAgreementDataWithECC(int32_t id, HCONTAINER hContainer, ULONG ulAlgId,
                                   ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                   HANDLE* phAgreementHandle);
ULONG generateKeyWithECC(int32_t id, HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                         ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                         HANDLE* phKeyHandle);
ULONG generateAgreementDataAndKeyWithECC(int32_t id, HANDLE hContainer, ULONG ulAlgId,
                                         ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                         ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                         ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                         ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                         HANDLE* phKeyHandle);
ULONG exportPublicKey(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                      ULONG* pulBlobLen);
ULONG importSessionKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                       ULONG ulWrapedLen, HANDLE* phKey);
ULONG setSymmKey(int32_t id, DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
// The record goes to the export by value, as GM/T 0016 declares it.
ULONG encryptInit(int32_t id, HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
ULONG encryptUpdate(int32_t id, HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                    ULONG* pulEncryptedLen);
ULONG encryptFinal(int32_t id, HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
ULONG decryptInit(int32_t id, HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
ULONG decryptUpdate(int32_t id, HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                    BYTE* pbData, ULONG* pulDataLen);
ULONG decryptFinal(int32_t id, HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
ULONG closeHandle(int32_t id, HANDLE hHandle);
ULONG importCertificate(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                        ULONG ulCertLen);
ULONG exportCertificate(int32_t id, HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                        ULONG* pulCertLen);
ULONG prvKeyDecrypt(int32_t id, HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                    BYTE* pbPlainText, ULONG* pulPlainTextLen);
ULONG rsaPrvKeyDecrypt(int32_t id, HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                       BYTE* pbOutData, ULONG* pulOutDataLen);
ULONG generateKey(int32_t id, HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey);
ULONG eccExportSessionKeyByHandle(int32_t id, HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                  PECCCIPHERBLOB pData);
ULONG rsaExportSessionKeyByHandle(int32_t id, HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey,
                                  BYTE* pbData, ULONG* pulDataLen);
ULONG epsImportSymmKey(int32_t id, HCONTAINER hContainer, ULONG ulKeyIndex, BYTE* pbKey,
                       ULONG ulKeyLen, ULONG ulFlags);
ULONG epsWriteESealData(int32_t id, HAPPLICATION hApplication, BYTE* pbData, ULONG ulDataLen,
                        ULONG ulFlags);
ULONG epsReadESealData(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId,
                       BYTE* pbData, ULONG* pulDataLen, ULONG ulFlags);
ULONG epsEncrypt(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
                 ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
                 BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
                 ULONG ulFlags);
ULONG epsDecrypt(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
                 ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
                 BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
                 ULONG ulFlags);
ULONG epsMac(int32_t id, HAPPLICATION hApplication, ULONG ulKeyIndex, ULONG ulAlgId, BYTE* pbIV,
             ULONG ulIVLen, ULONG ulDivCount, BYTE* pbDivComponent, ULONG ulDivComponentLen,
             BYTE* pbInData, ULONG ulInDataLen, BYTE* pbOutData, ULONG* pulOutDataLen,
             ULONG ulFlags);
// SKF_RSADecrypt in the vendor form with a trailing flag byte, widened to a word.
ULONG rsaDecrypt_SHECA(int32_t id, HCONTAINER hContainer, BYTE* pbInData, ULONG ulInDataLen,
                       BYTE* pbOutData, ULONG* pulOutDataLen, BYTE flag);
ULONG ex_GenRSAKeyPair_SHECA(int32_t id, HCONTAINER hContainer, ULONG ulSelector, ULONG ulBitsLen,
                             RSAPUBLICKEYBLOB* pBlob);
ULONG importEncryptCert_CFCA(int32_t id, HCONTAINER hContainer, LPSTR szEncCert, LPSTR szEncPriKey);

}  // namespace mw::middleware::skf::native
