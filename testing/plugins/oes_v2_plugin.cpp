// A version-2 OES seal plug-in for tests, strict about the two-call protocol. Its script
// member (see script.h):
//   provider: {name, company, version, extend}; providerRc
//   list (may hold zero bytes); listRc
//   seals: {id: hex of the seal's DER}; sealRc
//   image: {imageHex, width, height}; signMethod; signDateTime; signHex; signRc; verifyRc
//   info: {sealName, ...}; infoRc
//   errors: {code: message}; errRc
//   len1 / len2: {output: length} written back in place of the true length
#include <cstring>
#include <type_traits>

#include "mwservice/seal/plugin/abi/plugin_abi.h"
#include "testing/plugins/script.h"

using namespace mw::testing::plugins;

extern "C" {

int32_t OES_GetProviderInfo(uint8_t* name, int32_t* nameLen, uint8_t* company, int32_t* companyLen,
                            uint8_t* version, int32_t* versionLen, uint8_t* extend,
                            int32_t* extendLen) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "providerRc", 0)) return rc;
  const Json::Value& p = s["provider"];
  if (int32_t rc = Put(s, "name", Data(p, "name"), name, nameLen)) return rc;
  if (int32_t rc = Put(s, "company", Data(p, "company"), company, companyLen)) return rc;
  if (int32_t rc = Put(s, "version", Data(p, "version"), version, versionLen)) return rc;
  return Put(s, "extend", Data(p, "extend"), extend, extendLen);
}

int32_t OES_GetSealList(uint8_t* list, int32_t* listLen) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "listRc", 0)) return rc;
  return Put(s, "list", Data(s, "list"), list, listLen);
}

int32_t OES_GetSeal(const uint8_t* sealId, int32_t sealIdLen, uint8_t* seal, int32_t* sealLen) {
  if (sealId == nullptr || sealIdLen <= 0) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "sealRc", 0)) return rc;
  std::string id(reinterpret_cast<const char*>(sealId), static_cast<size_t>(sealIdLen));
  if (!s["seals"].isMember(id)) return 0x30;
  return Put(s, "seal", FromHex(s["seals"][id].asString()), seal, sealLen);
}

int32_t OES_GetSealImage(const uint8_t* seal, int32_t sealLen, int32_t, uint8_t* image,
                         int32_t* imageLen, int32_t* width, int32_t* height) {
  if (seal == nullptr || sealLen <= 0) return kProtocolError;
  Json::Value s = Script();
  const Json::Value& img = s["image"];
  if (int32_t rc = Put(s, "image", Data(img, "image"), image, imageLen)) return rc;
  *width = Int(img, "width", 0);
  *height = Int(img, "height", 0);
  return 0;
}

int32_t OES_GetSealInfo(const uint8_t* seal, int32_t sealLen, uint8_t* sealId, int32_t* sealIdLen,
                        uint8_t* version, int32_t* versionLen, uint8_t* venderId,
                        int32_t* venderIdLen, uint8_t* sealType, int32_t* sealTypeLen,
                        uint8_t* sealName, int32_t* sealNameLen, uint8_t* certInfo,
                        int32_t* certInfoLen, uint8_t* validStart, int32_t* validStartLen,
                        uint8_t* validEnd, int32_t* validEndLen, uint8_t* signedDate,
                        int32_t* signedDateLen, uint8_t* signerName, int32_t* signerNameLen,
                        uint8_t* signMethod, int32_t* signMethodLen) {
  if (seal == nullptr || sealLen <= 0) return kProtocolError;
  Json::Value s = Script();
  if (int32_t rc = Int(s, "infoRc", 0)) return rc;
  const Json::Value& info = s["info"];
  const Out outs[] = {{"sealId", sealId, sealIdLen, 32},
                      {"version", version, versionLen, 32},
                      {"venderId", venderId, venderIdLen, 64},
                      {"sealType", sealType, sealTypeLen, 32},
                      {"sealName", sealName, sealNameLen, 256},
                      {"certInfo", certInfo, certInfoLen, 4096},
                      {"validStart", validStart, validStartLen, 32},
                      {"validEnd", validEnd, validEndLen, 32},
                      {"signedDate", signedDate, signedDateLen, 32},
                      {"signerName", signerName, signerNameLen, 4096},
                      {"signMethod", signMethod, signMethodLen, 32}};
  return PutAll(s, info, outs);
}

int32_t OES_GetSignDateTime(uint8_t* dateTime, int32_t* dateTimeLen) {
  Json::Value s = Script();
  return Put(s, "signDateTime", Data(s, "signDateTime"), dateTime, dateTimeLen);
}

int32_t OES_GetSignMethod(uint8_t* method, int32_t* methodLen) {
  Json::Value s = Script();
  return Put(s, "signMethod", Data(s, "signMethod"), method, methodLen);
}

int32_t OES_GetDigestMethod(uint8_t*, int32_t*) { return 0; }
int32_t OES_Digest(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t*) {
  return 0;
}

int32_t OES_Sign(const uint8_t* sealId, int32_t sealIdLen, const uint8_t*, int32_t,
                 const uint8_t* digest, int32_t digestLen, const uint8_t*, int32_t, const uint8_t*,
                 int32_t, uint8_t* signature, int32_t* signatureLen) {
  if (sealId == nullptr || sealIdLen <= 0 || digest == nullptr || digestLen <= 0) {
    return kProtocolError;
  }
  Json::Value s = Script();
  if (int32_t rc = Int(s, "signRc", 0)) return rc;
  return Put(s, "sign", Data(s, "sign"), signature, signatureLen);
}

int32_t OES_Verify(const uint8_t* seal, int32_t sealLen, const uint8_t* docProperty,
                   int32_t docPropertyLen, const uint8_t* digest, int32_t digestLen,
                   const uint8_t* signMethod, int32_t signMethodLen, const uint8_t* signDateTime,
                   int32_t signDateTimeLen, const uint8_t* signature, int32_t signatureLen,
                   int32_t online) {
  // Empty texts come as null pointers with length 0, nothing else.
  if (seal == nullptr || sealLen <= 0 || digest == nullptr || digestLen <= 0 ||
      signature == nullptr || signatureLen <= 0 ||
      (docProperty == nullptr) != (docPropertyLen == 0) ||
      (signMethod == nullptr) != (signMethodLen == 0) ||
      (signDateTime == nullptr) != (signDateTimeLen == 0)) {
    return kProtocolError;
  }
  Stats().online = online;
  return Int(Script(), "verifyRc", 0);
}

int32_t OES_GetErrMessage(int32_t code, uint8_t* message, int32_t* messageLen) {
  Json::Value s = Script();
  if (int32_t rc = Int(s, "errRc", 0)) return rc;
  std::string key = std::to_string(code);
  if (!s["errors"].isMember(key)) return 0x31;
  return Put(s, "err", s["errors"][key].asString(), message, messageLen);
}

}  // extern "C"

// Each export has the type that the loaders call it with.
static_assert(std::is_same_v<decltype(OES_GetProviderInfo), OES_GetProviderInfo_fn>);
static_assert(std::is_same_v<decltype(OES_GetSealList), OES_GetSealList_fn>);
static_assert(std::is_same_v<decltype(OES_GetSeal), OES_GetSeal_fn>);
static_assert(std::is_same_v<decltype(OES_GetSealImage), OES_GetSealImage_fn>);
static_assert(std::is_same_v<decltype(OES_GetSealInfo), OES_GetSealInfo_fn>);
static_assert(std::is_same_v<decltype(OES_GetSignDateTime), OES_GetSignDateTime_fn>);
static_assert(std::is_same_v<decltype(OES_GetSignMethod), OES_GetSignMethod_fn>);
static_assert(std::is_same_v<decltype(OES_GetDigestMethod), OES_GetDigestMethod_fn>);
static_assert(std::is_same_v<decltype(OES_Digest), OES_Digest_fn>);
static_assert(std::is_same_v<decltype(OES_Sign), OES_Sign_fn>);
static_assert(std::is_same_v<decltype(OES_Verify), OES_Verify_fn>);
static_assert(std::is_same_v<decltype(OES_GetErrMessage), OES_GetErrMessage_fn>);
