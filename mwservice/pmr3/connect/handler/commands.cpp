#include "mwservice/pmr3/connect/handler/commands.h"

namespace mw::pmr3::connect::handler {
namespace {

std::vector<SourcePtr> One(const SourcePtr& s) { return {s}; }

channal::AttachSinks Files(std::initializer_list<std::pair<int32_t, SinkPtr>> files) {
  channal::AttachSinks out;
  for (const auto& [size, sink] : files) {
    out.sizes.push_back(size);
    out.sinks.push_back(sink);
  }
  return out;
}

}  // namespace

Status ResponseFields::CheckError() const {
  if (ErrorCode == 0) return {};
  if (!Msg.empty()) return Fail(Msg);
  if (!Message.empty()) return Fail(Message);
  return Fail(kErrTerminal + std::to_string(ErrorCode));
}

Result<std::vector<SignRecordData>> ParseSignRecordData(std::string_view bytes) {
  std::vector<SignRecordData> records;
  MW_TRY(json::Unmarshal(bytes, records));
  return records;
}

Result<std::vector<SourcePtr>> GetGradeRequest::GetAttachFiles() { return One(PicReader); }
Result<std::vector<SourcePtr>> PdfSignRequest::GetAttachFiles() { return One(PdfReader); }
Result<std::vector<SourcePtr>> SendApkRequest::GetAttachFiles() { return One(ApkReader); }
Result<std::vector<SourcePtr>> UploadSoundRequest::GetAttachFiles() { return One(SoundReader); }
Result<std::vector<SourcePtr>> ShowUserRequest::GetAttachFiles() {
  return One(std::make_shared<channal::BufferSource>(Image));
}

Result<channal::AttachSinks> CompareManAndIDCardResponse::GetAttachFiles() {
  return Files({{Length, IdCardImageWriter}, {ScreenImgLength, ScreenImageWriter}});
}

Result<channal::AttachSinks> GetSignImageResponse::GetAttachFiles() {
  return Files({{Length, SignImageWriter}});
}

Result<channal::AttachSinks> ReadIDCardResponse::GetAttachFiles() {
  return Files({{Length, IdCardImageWriter}});
}

Result<channal::AttachSinks> RecordSoundResponse::GetAttachFiles() {
  return Files({{Length, SoundWriter}});
}

Result<channal::AttachSinks> TakePictureResponse::GetAttachFiles() {
  return Files({{Length, ImageWriter}});
}

bool MultiPdfSignResponse::CompleteFile(int32_t index, const std::string& md5) {
  return index >= 0 && static_cast<size_t>(index) < FileList.size() &&
         FileList[static_cast<size_t>(index)].pdfMD5 == md5;
}

Result<channal::AttachSinks> MultiPdfSignResponse::GetAttachFiles() {
  channal::AttachSinks out;
  for (size_t i = 0; i < FileList.size(); ++i) {
    out.sizes.push_back(FileList[i].pdfLength);
    out.sinks.push_back(i < PdfWriters.size() ? PdfWriters[i] : nullptr);
  }
  return out;
}

Status PdfSignResponse::Judge() const {
  if (Ret != 0) return Fail(!Message.empty() ? Message : kErrPdfSign + std::to_string(Ret));
  if (length == -1) return Fail(kErrPdfSignCancelled);
  if (length <= 0) return Fail(kErrPdfSignLength);
  return {};
}

bool PdfSignResponse::CompleteFile(int32_t index, const std::string& md5) {
  // Only the signed document, always the first file, is compared.
  return index != 0 || md5 == MD5;
}

Result<channal::AttachSinks> PdfSignResponse::GetAttachFiles() {
  channal::AttachSinks out;
  for (const auto& [size, sink] :
       {std::pair{length, PdfWriter}, std::pair{RecordLength, VideoRecordWriter},
        std::pair{SignRecordLength, SignRecordWriter}}) {
    if (size == 0) continue;
    out.sizes.push_back(size);
    out.sinks.push_back(sink);
  }
  return out;
}

}  // namespace mw::pmr3::connect::handler
