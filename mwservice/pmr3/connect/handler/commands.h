#pragma once
// The terminal's commands: a request record sent as one frame, its files after the JSON, and
// the reply record it is answered with. Requests write their members in the listed order,
// OpCode first; replies read their keys in any letter case. Members named ...Reader are the
// sources of the files sent, ...Writer the sinks of the files received (none: the bytes are
// read and dropped, their MD5 still checked).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/pmr3/connect/channal/channal.h"

namespace mw::pmr3::connect::handler {

using SourcePtr = std::shared_ptr<channal::Source>;
using SinkPtr = std::shared_ptr<channal::Sink>;

inline constexpr const char* kErrPdfSign = "签字板返回错误，错误码为:";
inline constexpr const char* kErrPdfSignCancelled = "用户已取消签字操作，请核实！";
inline constexpr const char* kErrPdfSignLength = "错误的返回文件长度";
inline constexpr const char* kErrTerminal = "PMR返回错误，错误号为:";

// The base of every request: its JSON is the record's members.
template <class Self>
struct Request : channal::RequestMessage {
  int32_t OpCode = 0;
  Result<std::string> GetContent() override {
    return json::Marshal(static_cast<const Self&>(*this));
  }
  Result<std::vector<SourcePtr>> GetAttachFiles() override { return std::vector<SourcePtr>{}; }
};

// The fields every reply begins with.
struct ResponseFields {
  int32_t OpCode = 0;
  std::string Message;
  int32_t ErrorCode = 0;
  std::string Msg;
  MW_JSON(ResponseFields, MW_F(OpCode), MW_F(Message), MW_F(ErrorCode), MW_FK("msg", Msg))
  // The terminal's error fields: ErrorCode 0 is success, else msg, Message or the code.
  Status CheckError() const;
};

// The base of every reply: SetContent decodes the JSON, then Judge may refuse it before any
// file is read.
template <class Self>
struct Response : channal::ResponseMessage, ResponseFields {
  Status SetContent(std::string_view json) override {
    MW_TRY(json::Unmarshal(json, static_cast<Self&>(*this)));
    return static_cast<Self&>(*this).Judge();
  }
  Status Judge() { return {}; }
  bool CompleteFile(int32_t, const std::string&) override { return true; }
  Result<channal::AttachSinks> GetAttachFiles() override { return channal::AttachSinks{}; }
};

// A reply judged by the terminal's error fields.
template <class Self>
struct CheckedResponse : Response<Self> {
  Status Judge() { return this->CheckError(); }
};

#define MW_PMR3_RESPONSE(Type, ...)                                                                \
  MW_JSON(Type, MW_FK("OpCode", OpCode), MW_FK("Message", Message), MW_FK("ErrorCode", ErrorCode), \
          MW_FK("msg", Msg) __VA_OPT__(, ) __VA_ARGS__)

// ---- Shared records ----

struct PdfFile {
  std::string pdfName;
  int32_t pdfLength = 0;
  int32_t isSign = 0;
  std::string pdfMD5;
  MW_JSON(PdfFile, MW_F(pdfName), MW_F(pdfLength), MW_F(isSign), MW_F(pdfMD5))
};

struct SignRecordData {
  std::string CompPic;
  std::string FPPic;
  std::string signPic;
  int64_t signTime = 0;
  MW_JSON(SignRecordData, MW_F(CompPic), MW_F(FPPic), MW_F(signPic), MW_F(signTime))
};
// The sign record file of PdfSign.
Result<std::vector<SignRecordData>> ParseSignRecordData(std::string_view bytes);

struct GradeData {
  std::string evalDetail;
  std::string satisfaction;
  std::string writingEvaluation;
  MW_JSON(GradeData, MW_F(evalDetail), MW_F(satisfaction), MW_F(writingEvaluation))
};

struct PdfSignPosItem {
  float SignPosX = 0;
  float SignPosY = 0;
  int32_t PageNum = 0;
  MW_JSON(PdfSignPosItem, MW_F(SignPosX), MW_F(SignPosY), MW_F(PageNum))
};

struct PdfSignSize {
  float padWidth = 0;
  float padHeight = 0;
  MW_JSON(PdfSignSize, MW_F(padWidth), MW_F(padHeight))
};

// ---- Requests ----

struct CertUpdateRequest : Request<CertUpdateRequest> {
  std::string CertInfo;
  MW_JSON(CertUpdateRequest, MW_F(OpCode), MW_F(CertInfo))
};

// The requests without members of their own.
template <class Tag>
struct BareRequest : Request<BareRequest<Tag>> {
  MW_JSON(BareRequest, MW_FK("OpCode", OpCode))
};
using CheckCertRequest = BareRequest<struct CheckCertTag>;
using CompareManAndIDCardRequest = BareRequest<struct CompareManAndIDCardTag>;
using GenKeyPairRequest = BareRequest<struct GenKeyPairTag>;
using GetDeviceInfoRequest = BareRequest<struct GetDeviceInfoTag>;
using GetSecretRequest = BareRequest<struct GetSecretTag>;
using ReadIDCardRequest = BareRequest<struct ReadIDCardTag>;
using RecordSoundRequest = BareRequest<struct RecordSoundTag>;
using TakePictureRequest = BareRequest<struct TakePictureTag>;

struct GetGradeRequest : Request<GetGradeRequest> {
  std::string obj;
  std::string name;
  std::string id;
  int32_t size = 0;
  SourcePtr PicReader;
  MW_JSON(GetGradeRequest, MW_F(OpCode), MW_F(obj), MW_F(name), MW_F(id), MW_F(size))
  Result<std::vector<SourcePtr>> GetAttachFiles() override;
};

struct GetSignImageRequest : Request<GetSignImageRequest> {
  std::string ImageType;
  int32_t Px = 0;
  int32_t Py = 0;
  MW_JSON(GetSignImageRequest, MW_F(OpCode), MW_F(ImageType), MW_F(Px), MW_F(Py))
};

struct ImportCertAndKeyPairRequest : Request<ImportCertAndKeyPairRequest> {
  std::string signCert;
  std::string encryptCert;
  std::string keys;
  MW_JSON(ImportCertAndKeyPairRequest, MW_F(OpCode), MW_F(signCert), MW_F(encryptCert), MW_F(keys))
};

struct MultiPdfSignRequest : Request<MultiPdfSignRequest> {
  std::vector<PdfFile> FileList;
  int32_t Length = 0;
  std::vector<SourcePtr> PdfReaders;
  MW_JSON(MultiPdfSignRequest, MW_F(OpCode), MW_F(FileList), MW_F(Length))
  Result<std::vector<SourcePtr>> GetAttachFiles() override { return PdfReaders; }
};

struct OpenUrlRequest : Request<OpenUrlRequest> {
  std::string URL;
  MW_JSON(OpenUrlRequest, MW_F(OpCode), MW_F(URL))
};

struct PdfSignRequest : Request<PdfSignRequest> {
  std::string Name;
  int32_t Length = 0;
  int32_t SignType = 0;
  int32_t FPTimes = 0;
  int32_t SignFlag = 0;
  int32_t SignRecord = 0;
  int32_t VideoRecord = 0;
  std::optional<float> SignPosX;
  std::optional<float> SignPosY;
  std::optional<int32_t> PageNumBegin;
  std::optional<int32_t> PageNumEnd;
  std::optional<int32_t> PageNum;
  std::optional<std::string> SignLocals;  // a JSON list of PdfSignPosItem, as text
  std::optional<std::string> signSize;    // a JSON PdfSignSize, as text
  SourcePtr PdfReader;
  MW_JSON(PdfSignRequest, MW_F(OpCode), MW_F(Name), MW_F(Length), MW_F(SignType), MW_F(FPTimes),
          MW_F(SignFlag), MW_F(SignRecord), MW_F(VideoRecord), MW_FO("SignPosX", SignPosX),
          MW_FO("SignPosY", SignPosY), MW_FO("PageNumBegin", PageNumBegin),
          MW_FO("PageNumEnd", PageNumEnd), MW_FO("PageNum", PageNum),
          MW_FO("SignLocals", SignLocals), MW_FO("signSize", signSize))
  Result<std::vector<SourcePtr>> GetAttachFiles() override;
};

struct PlaySoundRequest : Request<PlaySoundRequest> {
  std::string Name;
  MW_JSON(PlaySoundRequest, MW_F(OpCode), MW_F(Name))
};

struct SendApkRequest : Request<SendApkRequest> {
  int32_t Length = 0;
  json::Raw ApkReaderJson{"{}"};  // always the empty object
  SourcePtr ApkReader;
  MW_JSON(SendApkRequest, MW_F(OpCode), MW_F(Length), MW_FK("ApkReader", ApkReaderJson))
  Result<std::vector<SourcePtr>> GetAttachFiles() override;
};

struct SendDataRequest : Request<SendDataRequest> {
  std::string Msg;
  MW_JSON(SendDataRequest, MW_F(OpCode), MW_F(Msg))
};

struct ShowUserRequest : Request<ShowUserRequest> {
  std::string Dept;
  std::string Num;
  std::string Name;
  int32_t Length = 0;
  std::string Image;  // always sent, possibly empty
  MW_JSON(ShowUserRequest, MW_F(OpCode), MW_F(Dept), MW_F(Num), MW_F(Name), MW_F(Length))
  Result<std::vector<SourcePtr>> GetAttachFiles() override;
};

struct UpdateGradeInfoRequest : Request<UpdateGradeInfoRequest> {
  std::string obj;
  MW_JSON(UpdateGradeInfoRequest, MW_F(OpCode), MW_F(obj))
};

struct UploadSoundRequest : Request<UploadSoundRequest> {
  std::string Name;
  int32_t Length = 0;
  SourcePtr SoundReader;
  MW_JSON(UploadSoundRequest, MW_F(OpCode), MW_F(Name), MW_F(Length))
  Result<std::vector<SourcePtr>> GetAttachFiles() override;
};

struct WebSignRequest : Request<WebSignRequest> {
  std::string URL;
  std::string Sessions;
  int32_t SignType = 0;
  int32_t FPTimes = 0;
  MW_JSON(WebSignRequest, MW_F(OpCode), MW_F(URL), MW_F(Sessions), MW_F(SignType), MW_F(FPTimes))
};

// ---- Replies ----

template <class Tag>
struct BareResponse : Response<BareResponse<Tag>> {
  MW_PMR3_RESPONSE(BareResponse)
};
template <class Tag>
struct BareCheckedResponse : CheckedResponse<BareCheckedResponse<Tag>> {
  MW_PMR3_RESPONSE(BareCheckedResponse)
};
using CheckCertResponse = BareCheckedResponse<struct CheckCertTag>;
using ImportCertAndKeyPairResponse = BareCheckedResponse<struct ImportCertAndKeyPairTag>;
using SendDataResponse = BareCheckedResponse<struct SendDataTag>;
using OpenUrlResponse = BareResponse<struct OpenUrlTag>;
using ShowUserResponse = BareResponse<struct ShowUserTag>;
using UpdateGradeInfoResponse = BareResponse<struct UpdateGradeInfoTag>;
using PlaySoundResponse = BareResponse<struct PlaySoundTag>;
using UploadSoundResponse = BareResponse<struct UploadSoundTag>;

struct CompareManAndIDCardResponse : CheckedResponse<CompareManAndIDCardResponse> {
  int32_t Length = 0;
  int32_t ScreenImgLength = 0;
  std::string Name, Sex, Nation, Birth, Address, Number, Depart, ValidityTime;
  int32_t Score = 0;
  SinkPtr IdCardImageWriter;
  SinkPtr ScreenImageWriter;
  MW_PMR3_RESPONSE(CompareManAndIDCardResponse, MW_F(Length), MW_F(ScreenImgLength), MW_F(Name),
                   MW_F(Sex), MW_F(Nation), MW_F(Birth), MW_F(Address), MW_F(Number), MW_F(Depart),
                   MW_F(ValidityTime), MW_F(Score))
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct GenKeyPairResponse : CheckedResponse<GenKeyPairResponse> {
  std::string PubKey;
  MW_PMR3_RESPONSE(GenKeyPairResponse, MW_F(PubKey))
};

struct GetDeviceInfoResponse : Response<GetDeviceInfoResponse> {
  std::string DeviceIp, DeviceMac, DeviceSn, CertStartTime, CertEndTime, CertInfo, DeviceName,
      DeviceVersion, CertIdentityId;
  MW_PMR3_RESPONSE(GetDeviceInfoResponse, MW_F(DeviceIp), MW_F(DeviceMac), MW_F(DeviceSn),
                   MW_F(CertStartTime), MW_F(CertEndTime), MW_F(CertInfo), MW_F(DeviceName),
                   MW_F(DeviceVersion), MW_F(CertIdentityId))
};

// The rating is decoded from the whole reply; the reply's error fields are not taken.
struct GetGradeResponse : channal::ResponseMessage {
  GradeData Data;
  Status SetContent(std::string_view json) override { return json::Unmarshal(json, Data); }
  bool CompleteFile(int32_t, const std::string&) override { return true; }
  Result<channal::AttachSinks> GetAttachFiles() override { return channal::AttachSinks{}; }
};

struct GetSecretResponse : CheckedResponse<GetSecretResponse> {
  std::string Secret;
  MW_PMR3_RESPONSE(GetSecretResponse, MW_F(Secret))
};

struct GetSignImageResponse : Response<GetSignImageResponse> {
  int32_t Length = 0;
  std::string MD5;  // not compared
  SinkPtr SignImageWriter;
  MW_PMR3_RESPONSE(GetSignImageResponse, MW_F(Length), MW_F(MD5))
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct MultiPdfSignResponse : CheckedResponse<MultiPdfSignResponse> {
  std::vector<PdfFile> FileList;
  int32_t length = 0;
  std::vector<SinkPtr> PdfWriters;  // by position; past the last the bytes are dropped
  MW_PMR3_RESPONSE(MultiPdfSignResponse, MW_F(FileList), MW_F(length))
  bool CompleteFile(int32_t index, const std::string& md5) override;
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct PdfSignResponse : Response<PdfSignResponse> {
  int32_t Ret = 0;
  std::string MD5;
  int32_t length = 0;
  int32_t RecordLength = 0;
  int32_t SignRecordLength = 0;
  SinkPtr PdfWriter;
  SinkPtr VideoRecordWriter;
  SinkPtr SignRecordWriter;
  MW_PMR3_RESPONSE(PdfSignResponse, MW_F(Ret), MW_F(MD5), MW_F(length), MW_F(RecordLength),
                   MW_F(SignRecordLength))
  Status Judge() const;
  bool CompleteFile(int32_t index, const std::string& md5) override;
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct ReadIDCardResponse : CheckedResponse<ReadIDCardResponse> {
  int32_t Length = 0;
  std::string Name, Sex, Nation, Birth, Address, Number, Depart, ValidityTime;
  SinkPtr IdCardImageWriter;
  MW_PMR3_RESPONSE(ReadIDCardResponse, MW_F(Length), MW_F(Name), MW_F(Sex), MW_F(Nation),
                   MW_F(Birth), MW_F(Address), MW_F(Number), MW_F(Depart), MW_F(ValidityTime))
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct RecordSoundResponse : CheckedResponse<RecordSoundResponse> {
  int32_t Length = 0;
  SinkPtr SoundWriter;
  MW_PMR3_RESPONSE(RecordSoundResponse, MW_F(Length))
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct TakePictureResponse : CheckedResponse<TakePictureResponse> {
  int32_t Length = 0;
  SinkPtr ImageWriter;
  MW_PMR3_RESPONSE(TakePictureResponse, MW_F(Length))
  Result<channal::AttachSinks> GetAttachFiles() override;
};

struct WebSignResponse : Response<WebSignResponse> {
  int32_t Flag = 0;
  MW_PMR3_RESPONSE(WebSignResponse, MW_F(Flag))
};

}  // namespace mw::pmr3::connect::handler
