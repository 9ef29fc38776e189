#pragma once
// The C interface of the seal plug-in libraries, as the loaders call it and as the test
// plug-ins implement it. Each OES export is listed with the number of argument words it
// takes; on x86-64 every word is one argument (a 32-bit integer or a pointer).
//
// zsp texts are zero-terminated UTF-16 (char16_t) with lengths in UTF-16 units; OES texts and
// buffers are bytes with lengths in bytes. Every export returns 0 for success.

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- zsp plug-ins ----------------------------------------------------------------------

typedef int32_t SEAL_GetProviderInfo_fn(char16_t* name, int32_t* nameLen, char16_t* company,
                                        int32_t* companyLen, char16_t* version,
                                        int32_t* versionLen);
typedef int32_t SEAL_GetSealList_fn(char16_t* list, int32_t* len);
// len in bytes.
typedef int32_t SEAL_GetSeal_fn(const char16_t* sealSn, uint8_t* data, int32_t* len);
typedef int32_t SEAL_Login_fn(const char16_t* user, const char16_t* password);
typedef int32_t SEAL_GetErrMessage_fn(int32_t code, char16_t* message, int32_t* len);

// ---- OES plug-ins ----------------------------------------------------------------------

typedef void* OES_SESSION;

typedef int32_t OESV4_GetProviderInfo_fn(uint8_t* name, int32_t* nameLen, uint8_t* company,
                                         int32_t* companyLen, uint8_t* version, int32_t* versionLen,
                                         uint8_t* extend, int32_t* extendLen);
typedef int32_t OESV4_GetProtocolVersion_fn(uint8_t* version, int32_t* versionLen);
typedef int32_t OESV4_OpenSession_fn(OES_SESSION* session);
typedef int32_t OESV4_CloseSession_fn(OES_SESSION session);
typedef int32_t OESV4_GetSealList_fn(OES_SESSION session, uint8_t* list, int32_t* listLen);
typedef int32_t OESV4_GetCertList_fn(OES_SESSION session, uint8_t* list, int32_t* listLen);
typedef int32_t OESV4_GetSealImageById_fn(OES_SESSION session, const uint8_t* sealId,
                                          int32_t sealIdLen, uint8_t* image, int32_t* imageLen,
                                          uint8_t* imageType, int32_t* imageTypeLen, int32_t* width,
                                          int32_t* height);
// After the seal id: a buffer and a length cell for each of the eleven seal fields.
typedef int32_t OESV4_GetSealInfoById_fn(
    OES_SESSION session, const uint8_t* sealId, int32_t sealIdLen, uint8_t* version,
    int32_t* versionLen, uint8_t* vender, int32_t* venderLen, uint8_t* sealType,
    int32_t* sealTypeLen, uint8_t* sealName, int32_t* sealNameLen, uint8_t* certList,
    int32_t* certListLen, uint8_t* signedDate, int32_t* signedDateLen, uint8_t* validStart,
    int32_t* validStartLen, uint8_t* validEnd, int32_t* validEndLen, uint8_t* signerName,
    int32_t* signerNameLen, uint8_t* signMethod, int32_t* signMethodLen, uint8_t* signature,
    int32_t* signatureLen);
typedef int32_t OESV4_GetCertById_fn(OES_SESSION session, const uint8_t* certId, int32_t certIdLen,
                                     uint8_t* cert, int32_t* certLen);
typedef int32_t OESV4_GetSignImage_fn(OES_SESSION session, const uint8_t* signedValue,
                                      int32_t signedValueLen, const uint8_t* extend,
                                      int32_t extendLen, uint8_t* image, int32_t* imageLen,
                                      uint8_t* imageType, int32_t* imageTypeLen, int32_t* width,
                                      int32_t* height);
typedef int32_t OESV4_GetSealImage_fn(OES_SESSION session, const uint8_t* seal, int32_t sealLen,
                                      const uint8_t* extend, int32_t extendLen, uint8_t* image,
                                      int32_t* imageLen, uint8_t* imageType, int32_t* imageTypeLen,
                                      int32_t* width, int32_t* height);
// After the signed value: a buffer and a length cell for each of the nineteen fields.
typedef int32_t OESV4_GetSignInfo_fn(
    OES_SESSION session, const uint8_t* signedValue, int32_t signedValueLen, uint8_t* signVersion,
    int32_t* signVersionLen, uint8_t* sealId, int32_t* sealIdLen, uint8_t* sealVersion,
    int32_t* sealVersionLen, uint8_t* venderId, int32_t* venderIdLen, uint8_t* sealType,
    int32_t* sealTypeLen, uint8_t* sealName, int32_t* sealNameLen, uint8_t* certInfo,
    int32_t* certInfoLen, uint8_t* validStart, int32_t* validStartLen, uint8_t* validEnd,
    int32_t* validEndLen, uint8_t* signedDate, int32_t* signedDateLen, uint8_t* signerName,
    int32_t* signerNameLen, uint8_t* sealSignMethod, int32_t* sealSignMethodLen,
    uint8_t* sealSignature, int32_t* sealSignatureLen, uint8_t* timeInfo, int32_t* timeInfoLen,
    uint8_t* dataHash, int32_t* dataHashLen, uint8_t* propertyInfo, int32_t* propertyInfoLen,
    uint8_t* cert, int32_t* certLen, uint8_t* signMethod, int32_t* signMethodLen,
    uint8_t* signature, int32_t* signatureLen);
typedef int32_t OESV4_GetRawSignInfo_fn(OES_SESSION session, const uint8_t* signedValue,
                                        int32_t signedValueLen, uint8_t* out1, int32_t* out1Len,
                                        uint8_t* out2, int32_t* out2Len, uint8_t* out3,
                                        int32_t* out3Len, uint8_t* out4, int32_t* out4Len,
                                        uint8_t* out5, int32_t* out5Len, uint8_t* out6,
                                        int32_t* out6Len, uint8_t* out7, int32_t* out7Len);
typedef int32_t OESV4_GetDigestMethod_fn(OES_SESSION session, uint8_t* method, int32_t* methodLen);
typedef int32_t OESV4_Digest_fn(OES_SESSION session, const uint8_t* data, int32_t dataLen,
                                const uint8_t* signerId, int32_t signerIdLen, uint8_t* digest,
                                int32_t* digestLen);
typedef int32_t OESV4_Digest_Init_fn(OES_SESSION session, const uint8_t* signerId,
                                     int32_t signerIdLen, void** context);
typedef int32_t OESV4_Digest_Update_fn(OES_SESSION session, void* context, const uint8_t* data,
                                       int32_t dataLen);
typedef int32_t OESV4_Digest_Final_fn(OES_SESSION session, void* context, uint8_t* digest,
                                      int32_t* digestLen);
typedef int32_t OESV4_Sign_fn(OES_SESSION session, const uint8_t* sealId, int32_t sealIdLen,
                              const uint8_t* docProperty, int32_t docPropertyLen,
                              const uint8_t* digest, int32_t digestLen, uint8_t* signedValue,
                              int32_t* signedValueLen);
typedef int32_t OESV4_RawSign_fn(OES_SESSION session, const uint8_t* certId, int32_t certIdLen,
                                 const uint8_t* docProperty, int32_t docPropertyLen,
                                 const uint8_t* digest, int32_t digestLen, uint8_t* signature,
                                 int32_t* signatureLen);
// online: 1 online verification, 2 offline.
typedef int32_t OESV4_Verify_fn(OES_SESSION session, const uint8_t* digest, int32_t digestLen,
                                const uint8_t* signedValue, int32_t signedValueLen, int32_t online);
typedef int32_t OESV4_GetErrMessage_fn(OES_SESSION session, int32_t code, uint8_t* message,
                                       int32_t* messageLen);
typedef int32_t OESV4_Login_fn(OES_SESSION session, const uint8_t* pin, int32_t pinLen);
typedef int32_t OESV4_Logout_fn(OES_SESSION session);
typedef int32_t OESV4_GetSignMethod_fn(OES_SESSION session, uint8_t* method, int32_t* methodLen);
typedef int32_t OESV4_GetDateTime_fn(OES_SESSION session, uint8_t* dateTime, int32_t* dateTimeLen);
typedef int32_t OESV4_GetParamNameList_fn(OES_SESSION session, uint8_t* names, int32_t* namesLen);
typedef int32_t OESV4_SetExtendParam_fn(OES_SESSION session, const uint8_t* name, int32_t nameLen,
                                        const uint8_t* value, int32_t valueLen);
typedef int32_t OESV4_GetTimeStamp_fn(OES_SESSION session, const uint8_t* data, int32_t dataLen,
                                      uint8_t* timeStamp, int32_t* timeStampLen);
typedef int32_t OESV4_VerifyTimeStamp_fn(OES_SESSION session, const uint8_t* data, int32_t dataLen,
                                         const uint8_t* timeStamp, int32_t timeStampLen);
typedef int32_t OESV4_GetTimeStampInfo_fn(OES_SESSION session, const uint8_t* timeStamp,
                                          int32_t timeStampLen, uint8_t* time, int32_t* timeLen,
                                          uint8_t* issuer, int32_t* issuerLen, uint8_t* serial,
                                          int32_t* serialLen);

typedef int32_t OES_GetProviderInfo_fn(uint8_t* name, int32_t* nameLen, uint8_t* company,
                                       int32_t* companyLen, uint8_t* version, int32_t* versionLen,
                                       uint8_t* extend, int32_t* extendLen);
typedef int32_t OES_GetSealList_fn(uint8_t* list, int32_t* listLen);
typedef int32_t OES_GetSeal_fn(const uint8_t* sealId, int32_t sealIdLen, uint8_t* seal,
                               int32_t* sealLen);
typedef int32_t OES_GetSealImage_fn(const uint8_t* seal, int32_t sealLen, int32_t renderFlag,
                                    uint8_t* image, int32_t* imageLen, int32_t* width,
                                    int32_t* height);
// After the seal data: a buffer and a length cell for each of the eleven fields.
typedef int32_t OES_GetSealInfo_fn(const uint8_t* seal, int32_t sealLen, uint8_t* sealId,
                                   int32_t* sealIdLen, uint8_t* version, int32_t* versionLen,
                                   uint8_t* venderId, int32_t* venderIdLen, uint8_t* sealType,
                                   int32_t* sealTypeLen, uint8_t* sealName, int32_t* sealNameLen,
                                   uint8_t* certInfo, int32_t* certInfoLen, uint8_t* validStart,
                                   int32_t* validStartLen, uint8_t* validEnd, int32_t* validEndLen,
                                   uint8_t* signedDate, int32_t* signedDateLen, uint8_t* signerName,
                                   int32_t* signerNameLen, uint8_t* signMethod,
                                   int32_t* signMethodLen);
typedef int32_t OES_GetSignDateTime_fn(uint8_t* dateTime, int32_t* dateTimeLen);
typedef int32_t OES_GetSignMethod_fn(uint8_t* method, int32_t* methodLen);
typedef int32_t OES_GetDigestMethod_fn(uint8_t* method, int32_t* methodLen);
typedef int32_t OES_Digest_fn(const uint8_t* data, int32_t dataLen, const uint8_t* method,
                              int32_t methodLen, uint8_t* digest, int32_t* digestLen);
typedef int32_t OES_Sign_fn(const uint8_t* sealId, int32_t sealIdLen, const uint8_t* docProperty,
                            int32_t docPropertyLen, const uint8_t* digest, int32_t digestLen,
                            const uint8_t* signMethod, int32_t signMethodLen,
                            const uint8_t* signDateTime, int32_t signDateTimeLen,
                            uint8_t* signature, int32_t* signatureLen);
// online: 1 online verification, 0 offline.
typedef int32_t OES_Verify_fn(const uint8_t* seal, int32_t sealLen, const uint8_t* docProperty,
                              int32_t docPropertyLen, const uint8_t* digest, int32_t digestLen,
                              const uint8_t* signMethod, int32_t signMethodLen,
                              const uint8_t* signDateTime, int32_t signDateTimeLen,
                              const uint8_t* signature, int32_t signatureLen, int32_t online);
typedef int32_t OES_GetErrMessage_fn(int32_t code, uint8_t* message, int32_t* messageLen);

}  // extern "C"

// The 43 OES exports in table order (word 2 first), each with its argument word count.
#define MW_OES_EXPORTS(X)           \
  X(2, OESV4_GetProviderInfo, 8)    \
  X(3, OESV4_GetProtocolVersion, 2) \
  X(4, OESV4_OpenSession, 1)        \
  X(5, OESV4_CloseSession, 1)       \
  X(6, OESV4_GetSealList, 3)        \
  X(7, OESV4_GetCertList, 3)        \
  X(8, OESV4_GetSealImageById, 9)   \
  X(9, OESV4_GetSealInfoById, 25)   \
  X(10, OESV4_GetCertById, 5)       \
  X(11, OESV4_GetSignImage, 11)     \
  X(12, OESV4_GetSealImage, 11)     \
  X(13, OESV4_GetSignInfo, 41)      \
  X(14, OESV4_GetRawSignInfo, 17)   \
  X(15, OESV4_GetDigestMethod, 3)   \
  X(16, OESV4_Digest, 7)            \
  X(17, OESV4_Digest_Init, 4)       \
  X(18, OESV4_Digest_Update, 4)     \
  X(19, OESV4_Digest_Final, 4)      \
  X(20, OESV4_Sign, 9)              \
  X(21, OESV4_RawSign, 9)           \
  X(22, OESV4_Verify, 6)            \
  X(23, OESV4_GetErrMessage, 4)     \
  X(24, OESV4_Login, 3)             \
  X(25, OESV4_Logout, 1)            \
  X(26, OESV4_GetSignMethod, 3)     \
  X(27, OESV4_GetDateTime, 3)       \
  X(28, OESV4_GetParamNameList, 3)  \
  X(29, OESV4_SetExtendParam, 5)    \
  X(30, OESV4_GetTimeStamp, 5)      \
  X(31, OESV4_VerifyTimeStamp, 5)   \
  X(32, OESV4_GetTimeStampInfo, 9)  \
  X(33, OES_GetProviderInfo, 8)     \
  X(34, OES_GetSealList, 2)         \
  X(35, OES_GetSeal, 4)             \
  X(36, OES_GetSealImage, 7)        \
  X(37, OES_GetSealInfo, 24)        \
  X(38, OES_GetSignDateTime, 2)     \
  X(39, OES_GetSignMethod, 2)       \
  X(40, OES_GetDigestMethod, 2)     \
  X(41, OES_Digest, 6)              \
  X(42, OES_Sign, 12)               \
  X(43, OES_Verify, 13)             \
  X(44, OES_GetErrMessage, 3)

namespace mw::seal::plugin::abi {

template <class F>
struct ArgWords;
template <class... A>
struct ArgWords<int32_t(A...)> {
  static constexpr size_t value = sizeof...(A);
};

#define MW_OES_CHECK_WORDS(word, name, words) \
  static_assert(ArgWords<name##_fn>::value == (words), #name " takes " #words " words");
MW_OES_EXPORTS(MW_OES_CHECK_WORDS)
#undef MW_OES_CHECK_WORDS

}  // namespace mw::seal::plugin::abi
