// A version-4 OES seal plug-in for tests, strict about the two-call protocol. Its script
// member (see script.h):
//   provider: {name, company, version, extend}; providerRc; openRc; closeRc
//   list (may hold zero bytes); listRc
//   seals: {id: {sealName, certListHex, image, imageType, width, height}}; infoRc; imageRc
//   signHex: the signed value; signRc
//   signInfo: {sealName, ...}; verifyRc
//   errors: {code: message}; errRc
//   len1 / len2: {output: length} written back in place of the true length
#include <cstring>
#include <type_traits>

#include "mwservice/seal/plugin/abi/plugin_abi.h"
#include "testing/plugins/script.h"

using namespace mw::testing::plugins;

namespace {

int g_handle;  // the session handle is its address

bool Valid(OES_SESSION s) { return s == &g_handle; }

}  // namespace

extern "C" {

int32_t OESV4_GetProviderInfo(uint8_t* name, int32_t* nameLen, uint8_t* company,
                              int32_t* companyLen, uint8_t* version, int32_t* versionLen,
                              uint8_t* extend, int32_t* extendLen) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "providerRc", 0)) return rc;
  const Json::Value& p = s["provider"];
  if (int32_t rc = Put(s, "name", Data(p, "name"), name, nameLen)) return rc;
  if (int32_t rc = Put(s, "company", Data(p, "company"), company, companyLen)) return rc;
  if (int32_t rc = Put(s, "version", Data(p, "version"), version, versionLen)) return rc;
  return Put(s, "extend", Data(p, "extend"), extend, extendLen);
}

int32_t OESV4_GetProtocolVersion(uint8_t*, int32_t*) { return 0; }

int32_t OESV4_OpenSession(OES_SESSION* session) {
  if (int32_t rc = Int(Script(), "openRc", 0)) return rc;
  *session = &g_handle;
  ++Stats().opened;
  return 0;
}

int32_t OESV4_CloseSession(OES_SESSION session) {
  if (!Valid(session)) return kProtocolError;
  ++Stats().closed;
  return Int(Script(), "closeRc", 0);
}

int32_t OESV4_GetSealList(OES_SESSION session, uint8_t* list, int32_t* listLen) {
  if (!Valid(session)) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "listRc", 0)) return rc;
  return Put(s, "list", Data(s, "list"), list, listLen);
}

int32_t OESV4_GetCertList(OES_SESSION, uint8_t*, int32_t*) { return 0; }

int32_t OESV4_GetSealImageById(OES_SESSION session, const uint8_t* sealId, int32_t sealIdLen,
                               uint8_t* image, int32_t* imageLen, uint8_t* imageType,
                               int32_t* imageTypeLen, int32_t* width, int32_t* height) {
  if (!Valid(session)) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "imageRc", 0)) return rc;
  std::string id(reinterpret_cast<const char*>(sealId), static_cast<size_t>(sealIdLen));
  if (!s["seals"].isMember(id)) return 0x30;
  const Json::Value& seal = s["seals"][id];
  if (int32_t rc = Put(s, "image", Data(seal, "image"), image, imageLen)) return rc;
  if (int32_t rc = Put(s, "imageType", Data(seal, "imageType"), imageType, imageTypeLen)) {
    return rc;
  }
  *width = image == nullptr ? 0 : Int(seal, "width", 0);
  *height = image == nullptr ? 0 : Int(seal, "height", 0);
  return 0;
}

int32_t OESV4_GetSealInfoById(OES_SESSION session, const uint8_t* sealId, int32_t sealIdLen,
                              uint8_t* version, int32_t* versionLen, uint8_t* vender,
                              int32_t* venderLen, uint8_t* sealType, int32_t* sealTypeLen,
                              uint8_t* sealName, int32_t* sealNameLen, uint8_t* certList,
                              int32_t* certListLen, uint8_t* signedDate, int32_t* signedDateLen,
                              uint8_t* validStart, int32_t* validStartLen, uint8_t* validEnd,
                              int32_t* validEndLen, uint8_t* signerName, int32_t* signerNameLen,
                              uint8_t* signMethod, int32_t* signMethodLen, uint8_t* signature,
                              int32_t* signatureLen) {
  if (!Valid(session)) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "infoRc", 0)) return rc;
  std::string id(reinterpret_cast<const char*>(sealId), static_cast<size_t>(sealIdLen));
  if (!s["seals"].isMember(id)) return 0x30;
  const Json::Value& seal = s["seals"][id];
  const Out outs[] = {{"version", version, versionLen, 32},
                      {"vender", vender, venderLen, 64},
                      {"sealType", sealType, sealTypeLen, 32},
                      {"sealName", sealName, sealNameLen, 256},
                      {"certList", certList, certListLen, 4096},
                      {"signedDate", signedDate, signedDateLen, 32},
                      {"validStart", validStart, validStartLen, 32},
                      {"validEnd", validEnd, validEndLen, 32},
                      {"signerName", signerName, signerNameLen, 4096},
                      {"signMethod", signMethod, signMethodLen, 32},
                      {"signature", signature, signatureLen, 512}};
  return PutAll(s, seal, outs);
}

int32_t OESV4_GetCertById(OES_SESSION, const uint8_t*, int32_t, uint8_t*, int32_t*) { return 0; }

int32_t OESV4_GetSignImage(OES_SESSION session, const uint8_t* signedValue, int32_t signedValueLen,
                           const uint8_t*, int32_t, uint8_t* image, int32_t* imageLen,
                           uint8_t* imageType, int32_t* imageTypeLen, int32_t* width,
                           int32_t* height) {
  if (!Valid(session) || signedValue == nullptr || signedValueLen <= 0) return kProtocolError;
  Json::Value s = Script();
  const Json::Value& img = s["signImage"];
  if (int32_t rc = Put(s, "image", Data(img, "image"), image, imageLen)) return rc;
  if (int32_t rc = Put(s, "imageType", Data(img, "imageType"), imageType, imageTypeLen)) {
    return rc;
  }
  *width = Int(img, "width", 0);
  *height = Int(img, "height", 0);
  return 0;
}

int32_t OESV4_GetSealImage(OES_SESSION, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                           int32_t*, uint8_t*, int32_t*, int32_t*, int32_t*) {
  return 0;
}

int32_t OESV4_GetSignInfo(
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
    uint8_t* signature, int32_t* signatureLen) {
  if (!Valid(session) || signedValue == nullptr || signedValueLen <= 0) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "signInfoRc", 0)) return rc;
  const Json::Value& si = s["signInfo"];
  const Out outs[] = {{"signVersion", signVersion, signVersionLen, 32},
                      {"sealId", sealId, sealIdLen, 64},
                      {"sealVersion", sealVersion, sealVersionLen, 32},
                      {"venderId", venderId, venderIdLen, 64},
                      {"sealType", sealType, sealTypeLen, 32},
                      {"sealName", sealName, sealNameLen, 256},
                      {"certInfo", certInfo, certInfoLen, 4096},
                      {"validStart", validStart, validStartLen, 64},
                      {"validEnd", validEnd, validEndLen, 64},
                      {"signedDate", signedDate, signedDateLen, 64},
                      {"signerName", signerName, signerNameLen, 4096},
                      {"sealSignMethod", sealSignMethod, sealSignMethodLen, 64},
                      {"sealSignature", sealSignature, sealSignatureLen, 256},
                      {"timeInfo", timeInfo, timeInfoLen, 64},
                      {"dataHash", dataHash, dataHashLen, 64},
                      {"propertyInfo", propertyInfo, propertyInfoLen, 256},
                      {"cert", cert, certLen, 4096},
                      {"signMethod", signMethod, signMethodLen, 64},
                      {"signature", signature, signatureLen, 256}};
  return PutAll(s, si, outs);
}

int32_t OESV4_GetRawSignInfo(OES_SESSION, const uint8_t*, int32_t, uint8_t*, int32_t*, uint8_t*,
                             int32_t*, uint8_t*, int32_t*, uint8_t*, int32_t*, uint8_t*, int32_t*,
                             uint8_t*, int32_t*, uint8_t*, int32_t*) {
  return 0;
}
int32_t OESV4_GetDigestMethod(OES_SESSION, uint8_t*, int32_t*) { return 0; }
int32_t OESV4_Digest(OES_SESSION, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                     int32_t*) {
  return 0;
}
int32_t OESV4_Digest_Init(OES_SESSION, const uint8_t*, int32_t, void**) { return 0; }
int32_t OESV4_Digest_Update(OES_SESSION, void*, const uint8_t*, int32_t) { return 0; }
int32_t OESV4_Digest_Final(OES_SESSION, void*, uint8_t*, int32_t*) { return 0; }

int32_t OESV4_Sign(OES_SESSION session, const uint8_t* sealId, int32_t sealIdLen,
                   const uint8_t* docProperty, int32_t docPropertyLen, const uint8_t* digest,
                   int32_t digestLen, uint8_t* signedValue, int32_t* signedValueLen) {
  if (!Valid(session) || sealId == nullptr || sealIdLen <= 0 || digest == nullptr ||
      digestLen <= 0 || (docProperty == nullptr) != (docPropertyLen == 0)) {
    return kProtocolError;
  }
  Json::Value s = Script();
  if (int32_t rc = Int(s, "signRc", 0)) return rc;
  return Put(s, "sign", Data(s, "sign"), signedValue, signedValueLen);
}

int32_t OESV4_RawSign(OES_SESSION, const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*,
                      int32_t, uint8_t*, int32_t*) {
  return 0;
}

int32_t OESV4_Verify(OES_SESSION session, const uint8_t* digest, int32_t digestLen,
                     const uint8_t* signedValue, int32_t signedValueLen, int32_t online) {
  if (!Valid(session) || digest == nullptr || digestLen <= 0 || signedValue == nullptr ||
      signedValueLen <= 0) {
    return kProtocolError;
  }
  Stats().online = online;
  return Int(Script(), "verifyRc", 0);
}

int32_t OESV4_GetErrMessage(OES_SESSION session, int32_t code, uint8_t* message,
                            int32_t* messageLen) {
  if (!Valid(session)) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "errRc", 0)) return rc;
  std::string key = std::to_string(code);
  if (!s["errors"].isMember(key)) return 0x31;
  return Put(s, "err", s["errors"][key].asString(), message, messageLen);
}

int32_t OESV4_Login(OES_SESSION, const uint8_t*, int32_t) { return 0; }
int32_t OESV4_Logout(OES_SESSION) { return 0; }
int32_t OESV4_GetSignMethod(OES_SESSION, uint8_t*, int32_t*) { return 0; }
int32_t OESV4_GetDateTime(OES_SESSION, uint8_t*, int32_t*) { return 0; }
int32_t OESV4_GetParamNameList(OES_SESSION, uint8_t*, int32_t*) { return 0; }
int32_t OESV4_SetExtendParam(OES_SESSION, const uint8_t*, int32_t, const uint8_t*, int32_t) {
  return 0;
}
int32_t OESV4_GetTimeStamp(OES_SESSION, const uint8_t*, int32_t, uint8_t*, int32_t*) { return 0; }
int32_t OESV4_VerifyTimeStamp(OES_SESSION, const uint8_t*, int32_t, const uint8_t*, int32_t) {
  return 0;
}
int32_t OESV4_GetTimeStampInfo(OES_SESSION, const uint8_t*, int32_t, uint8_t*, int32_t*, uint8_t*,
                               int32_t*, uint8_t*, int32_t*) {
  return 0;
}

}  // extern "C"

// Each export has the type that the loaders call it with.
static_assert(std::is_same_v<decltype(OESV4_GetProviderInfo), OESV4_GetProviderInfo_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetProtocolVersion), OESV4_GetProtocolVersion_fn>);
static_assert(std::is_same_v<decltype(OESV4_OpenSession), OESV4_OpenSession_fn>);
static_assert(std::is_same_v<decltype(OESV4_CloseSession), OESV4_CloseSession_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSealList), OESV4_GetSealList_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetCertList), OESV4_GetCertList_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSealImageById), OESV4_GetSealImageById_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSealInfoById), OESV4_GetSealInfoById_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetCertById), OESV4_GetCertById_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSignImage), OESV4_GetSignImage_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSealImage), OESV4_GetSealImage_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSignInfo), OESV4_GetSignInfo_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetRawSignInfo), OESV4_GetRawSignInfo_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetDigestMethod), OESV4_GetDigestMethod_fn>);
static_assert(std::is_same_v<decltype(OESV4_Digest), OESV4_Digest_fn>);
static_assert(std::is_same_v<decltype(OESV4_Digest_Init), OESV4_Digest_Init_fn>);
static_assert(std::is_same_v<decltype(OESV4_Digest_Update), OESV4_Digest_Update_fn>);
static_assert(std::is_same_v<decltype(OESV4_Digest_Final), OESV4_Digest_Final_fn>);
static_assert(std::is_same_v<decltype(OESV4_Sign), OESV4_Sign_fn>);
static_assert(std::is_same_v<decltype(OESV4_RawSign), OESV4_RawSign_fn>);
static_assert(std::is_same_v<decltype(OESV4_Verify), OESV4_Verify_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetErrMessage), OESV4_GetErrMessage_fn>);
static_assert(std::is_same_v<decltype(OESV4_Login), OESV4_Login_fn>);
static_assert(std::is_same_v<decltype(OESV4_Logout), OESV4_Logout_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetSignMethod), OESV4_GetSignMethod_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetDateTime), OESV4_GetDateTime_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetParamNameList), OESV4_GetParamNameList_fn>);
static_assert(std::is_same_v<decltype(OESV4_SetExtendParam), OESV4_SetExtendParam_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetTimeStamp), OESV4_GetTimeStamp_fn>);
static_assert(std::is_same_v<decltype(OESV4_VerifyTimeStamp), OESV4_VerifyTimeStamp_fn>);
static_assert(std::is_same_v<decltype(OESV4_GetTimeStampInfo), OESV4_GetTimeStampInfo_fn>);
