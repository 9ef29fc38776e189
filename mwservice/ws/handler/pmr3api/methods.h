#pragma once
// The "/pmr3" method set: a page drives the signing terminal through the process's connect
// handler. Each method turns the page's parameters into one terminal command, moves the data
// between the page's forms (text, base64, local paths, web addresses) and the command's
// attached files, and answers ret 0 with the method's keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/pmr3/connect/handler/commands.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::pmr3api {

inline constexpr char kErrNoPdfInput[] = "缺少PDF输入文件参数";
inline constexpr char kErrNoTarget[] = "缺少文件目标参数";
inline constexpr char kErrNoVideoFile[] = "没有设置录屏文件";
inline constexpr char kErrVideoTooLarge[] = "录屏文件超过大小限制";
inline constexpr char kErrDownload[] = "下载PDF文件失败,StatusCode:";
inline constexpr char kErrUpload[] = "上传失败,StatusCode:";

struct pdfSignRequest {
  std::string pdfFileIn;
  std::string pdfFileOut;
  std::string pdfUrlDownload;
  std::string pdfUrlUpload;
  std::string pdfName;
  int32_t signType = 0;
  int32_t signFlag = 0;
  int32_t fpTimes = 0;
  int32_t page = 0;                               // 0: none
  std::optional<std::vector<int32_t>> pageRange;  // first and last page
  std::optional<std::vector<float>> pos;          // x and y
  bool signRecord = false;
  bool videoRecord = false;
  std::vector<pmr3::connect::handler::PdfSignPosItem> signLocals;
  std::optional<pmr3::connect::handler::PdfSignSize> signSize;
  std::string videoFile;
  MW_JSON(pdfSignRequest, MW_F(pdfFileIn), MW_F(pdfFileOut), MW_F(pdfUrlDownload),
          MW_F(pdfUrlUpload), MW_F(pdfName), MW_F(signType), MW_F(signFlag), MW_F(fpTimes),
          MW_F(page), MW_F(pageRange), MW_F(pos), MW_F(signRecord), MW_F(videoRecord),
          MW_F(signLocals), MW_F(signSize), MW_F(videoFile))
};

struct pdfSignResponse : Response {
  std::optional<std::vector<pmr3::connect::handler::SignRecordData>>
      signRecord;  // null without records
  MW_JSON_EXTENDS(pdfSignResponse, Response, MW_F(signRecord))
};

struct multiPdfSignRequest {
  std::vector<std::string> filesIn;
  std::vector<std::string> filesOut;
  MW_JSON(multiPdfSignRequest, MW_F(filesIn), MW_F(filesOut))
};

struct multiPdfSignResponse : Response {
  std::vector<int32_t> isSign;
  MW_JSON_EXTENDS(multiPdfSignResponse, Response, MW_F(isSign))
};

struct deviceInfo {
  std::string deviceIp, deviceMac, deviceSn, certStartTime, certEndTime, certInfo, deviceName,
      deviceVersion, certIdentityId;
  MW_JSON(deviceInfo, MW_F(deviceIp), MW_F(deviceMac), MW_F(deviceSn), MW_F(certStartTime),
          MW_F(certEndTime), MW_F(certInfo), MW_F(deviceName), MW_F(deviceVersion),
          MW_F(certIdentityId))
};

struct getDeviceInfoResponse : Response {
  struct deviceInfo deviceInfo;
  MW_JSON_EXTENDS(getDeviceInfoResponse, Response, MW_F(deviceInfo))
};

struct idCardInfo {
  std::string name, sex, nation, birth, address, number, depart, validityTime;
  std::string image;  // base64 of the photo; empty when the terminal sent none
  MW_JSON(idCardInfo, MW_F(name), MW_F(sex), MW_F(nation), MW_F(birth), MW_F(address), MW_F(number),
          MW_F(depart), MW_F(validityTime), MW_F(image))
};

struct readIDCardResponse : Response {
  idCardInfo info;
  MW_JSON_EXTENDS(readIDCardResponse, Response, MW_F(info))
};

struct compareManAndIDCardResponse : Response {
  idCardInfo info;
  std::string errorCode;  // the terminal's error number, in decimal
  int32_t score = 0;
  std::string screenImage;  // base64 of the camera picture; empty when none
  MW_JSON_EXTENDS(compareManAndIDCardResponse, Response, MW_F(info), MW_F(errorCode), MW_F(score),
                  MW_F(screenImage))
};

struct getGradeRequest {
  std::string obj, name, id, image;
  MW_JSON(getGradeRequest, MW_F(obj), MW_F(name), MW_F(id), MW_F(image))
};

struct getGradeResponse : Response {
  std::optional<pmr3::connect::handler::GradeData> gradeData;
  MW_JSON_EXTENDS(getGradeResponse, Response, MW_F(gradeData))
};

struct getSignImageRequest {
  std::string imageType;
  std::optional<std::vector<int32_t>> size;  // width and height
  MW_JSON(getSignImageRequest, MW_F(imageType), MW_F(size))
  MW_REQUIRED(getSignImageRequest, MW_R(imageType), MW_R(size))
};

struct showUserRequest {
  std::string dept, num, name;
  std::string image;  // base64
  MW_JSON(showUserRequest, MW_F(dept), MW_F(num), MW_F(name), MW_F(image))
};

struct webSignRequest {
  std::string url, session;
  int32_t signType = 0;
  int32_t fpTimes = 0;
  MW_JSON(webSignRequest, MW_F(url), MW_F(session), MW_F(signType), MW_F(fpTimes))
  MW_REQUIRED(webSignRequest, MW_R(url))
};

struct importCertAndKeyPairRequest {
  std::string signCert, cryptCert, envelopedKey;
  MW_JSON(importCertAndKeyPairRequest, MW_F(signCert), MW_F(cryptCert), MW_F(envelopedKey))
  MW_REQUIRED(importCertAndKeyPairRequest, MW_R(signCert))
};

struct uploadSoundRequest {
  std::string name;
  std::string file;  // local path
  MW_JSON(uploadSoundRequest, MW_F(name), MW_F(file))
  MW_REQUIRED(uploadSoundRequest, MW_R(name), MW_R(file))
};

struct openUrlRequest {
  std::string url;
  MW_JSON(openUrlRequest, MW_F(url))
  MW_REQUIRED(openUrlRequest, MW_R(url))
};

// PlaySound and StartActivity.
struct nameRequest {
  std::string name;
  MW_JSON(nameRequest, MW_F(name))
  MW_REQUIRED(nameRequest, MW_R(name))
};

struct sendDataRequest {
  std::string data;
  MW_JSON(sendDataRequest, MW_F(data))
  MW_REQUIRED(sendDataRequest, MW_R(data))
};

struct updateGradeInfoRequest {
  std::string obj;  // may be empty
  MW_JSON(updateGradeInfoRequest, MW_F(obj))
};

struct genKeyPairResponse : Response {
  std::string pubKey;
  MW_JSON_EXTENDS(genKeyPairResponse, Response, MW_F(pubKey))
};
struct getSecretResponse : Response {
  std::string secret;  // masked in the frame log
  MW_JSON_EXTENDS(getSecretResponse, Response, MW_F(secret))
};
struct imageResponse : Response {
  std::string image;  // base64
  MW_JSON_EXTENDS(imageResponse, Response, MW_F(image))
};
struct recordSoundResponse : Response {
  std::string sound;  // base64
  MW_JSON_EXTENDS(recordSoundResponse, Response, MW_F(sound))
};
struct sendDataResponse : Response {
  std::string data;
  MW_JSON_EXTENDS(sendDataResponse, Response, MW_F(data))
};

std::string PdfSign(RequestContext& ctx);
std::string OpenUrl(RequestContext& ctx);
std::string WebSign(RequestContext& ctx);
std::string StartScreenShare(RequestContext& ctx);
std::string StopScreenShare(RequestContext& ctx);
std::string ShowUser(RequestContext& ctx);
std::string GetSignImage(RequestContext& ctx);
std::string ReadIDCard(RequestContext& ctx);
std::string CompareManAndIDCard(RequestContext& ctx);
std::string TakePicture(RequestContext& ctx);
std::string RecordSound(RequestContext& ctx);
std::string SendData(RequestContext& ctx);
std::string MultiPdfSign(RequestContext& ctx);
std::string GetGrade(RequestContext& ctx);
std::string UpdateGradeInfo(RequestContext& ctx);
std::string GetDeviceInfo(RequestContext& ctx);
std::string StartActivity(RequestContext& ctx);
std::string GetSecret(RequestContext& ctx);
std::string PlaySound(RequestContext& ctx);
std::string UploadSound(RequestContext& ctx);
std::string GenKeyPair(RequestContext& ctx);
std::string ImportCertAndKeyPair(RequestContext& ctx);
std::string CheckCert(RequestContext& ctx);

const kit::MethodSet& Pmr3Methods();
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::pmr3api
