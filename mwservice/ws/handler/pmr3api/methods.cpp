#include "mwservice/ws/handler/pmr3api/methods.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/pmr3/connect/detect/insert_actions.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/ws/handler/environment.h"
#include "mwservice/ws/handler/pmr3api/files.h"

namespace mw::ws::handler::pmr3api {
namespace {

using pmr3::connect::channal::BufferSink;
using pmr3::connect::channal::BufferSource;

// The terminal client start-up built; none only where a test built no part for it.
Result<pmr3::connect::detect::Terminal*> Client(const RequestContext& ctx) {
  if (!ctx.env || !ctx.env->pmr3) return Fail(pmr3::connect::detect::kErrNoTerminalClient);
  return ctx.env->pmr3.get();
}

Result<std::shared_ptr<pmr3::connect::handler::ConnectHandler>> Terminal(
    const RequestContext& ctx) {
  MW_TRY_ASSIGN(auto* client, Client(ctx));
  return client->Handler();
}

// The most a downloaded PDF may hold in memory: no more than a page could send in a frame,
// nor than the service keeps of any download.
uint64_t DownloadCap(const RequestContext& ctx) {
  uint64_t cap = ctx.env ? ctx.env->maxMessageSize : ws::kDefaultMaxMessageSize;
  const uint64_t limit = common::CurrentHttpLimits().download;
  if (limit != 0 && (cap == 0 || limit < cap)) cap = limit;
  return cap;
}

// The most bytes of a screen recording the terminal may send with PdfSign.
int64_t MaxVideoSize(pmr3::connect::handler::ConnectHandler& terminal) {
  const auto* m = terminal.Manager();
  return m && m->Config.connect ? m->Config.connect->MaxVideoSize()
                                : pmr3::config::kDefaultMaxVideoSize;
}

Status CheckPaths(std::initializer_list<const std::string*> paths) {
  for (const auto* p : paths) MW_TRY(kit::CheckPagePath(*p));
  return {};
}

// A method whose reply is ret 0 alone.
template <class F>
std::string AnswerOk(const RequestContext& ctx, F&& body) {
  Status st = body();
  if (!st) return kit::ErrorReply(ctx, st.error());
  return kit::OkReply();
}

// Which file a path names now, when it names one.
std::optional<kit::FileId> StatId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return kit::FileId{st.st_dev, st.st_ino};
}

bool SameFile(const kit::FileId& a, const kit::FileId& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

Result<pdfSignResponse> RunPdfSign(RequestContext& ctx) {
  pdfSignRequest req;
  MW_TRY(kit::DecodeParam(ctx, req));
  if (req.pdfFileIn.empty() && req.pdfUrlDownload.empty()) return Fail(kit::ParamError());
  if (req.pos && req.pos->size() != 2) return Fail(kit::ParamError());
  if (req.pageRange && req.pageRange->size() != 2) return Fail(kit::ParamError());
  MW_TRY(CheckPaths({&req.pdfFileIn, &req.pdfFileOut, &req.videoFile}));
  // The name goes quoted into the upload's part header.
  if (!req.pdfUrlUpload.empty() && !PartNameUsable(req.pdfName)) return Fail(kit::ParamError());
  const std::string& target = req.pdfFileOut.empty() ? req.pdfFileIn : req.pdfFileOut;
  // Nobody signs on the terminal for a PDF that has nowhere to go.
  if (target.empty() && req.pdfUrlUpload.empty()) return Fail(kErrNoTarget);

  MW_TRY_ASSIGN(auto&& in, getPdfFileFileOrServer(req.pdfFileIn, req.pdfUrlDownload, req.pdfName,
                                                  DownloadCap(ctx)));
  if (req.videoRecord && req.videoFile.empty()) return Fail(kErrNoVideoFile);
  pmr3::connect::handler::PdfSignRequest cmd;
  cmd.Name = in.name;
  cmd.Length = static_cast<int32_t>(in.length);
  cmd.SignType = req.signType;
  cmd.SignFlag = req.signFlag;
  cmd.FPTimes = req.fpTimes;
  cmd.PdfReader = in.stream;
  if (req.page != 0) cmd.PageNum = req.page;
  if (req.pos) {
    cmd.SignPosX = (*req.pos)[0];
    cmd.SignPosY = (*req.pos)[1];
  }
  if (req.pageRange) {
    cmd.PageNumBegin = (*req.pageRange)[0];
    cmd.PageNumEnd = (*req.pageRange)[1];
  } else if (req.page != 0) {
    cmd.PageNumBegin = req.page;
    cmd.PageNumEnd = req.page;
  }
  cmd.SignRecord = req.signRecord ? 1 : 0;
  cmd.VideoRecord = req.videoRecord ? 1 : 0;
  if (!req.signLocals.empty()) {
    MW_TRY_ASSIGN(cmd.SignLocals, json::Marshal(req.signLocals));
  }
  if (req.signSize) {
    MW_TRY_ASSIGN(cmd.signSize, json::Marshal(*req.signSize));
  }

  pmr3::connect::handler::PdfSignResponse resp;
  MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
  std::shared_ptr<FileSink> video;
  if (req.videoRecord) {
    // The video file must not be the document the terminal is about to read.
    MW_TRY_ASSIGN(auto&& file, kit::openOutputFile(req.videoFile, in.id));
    video = std::make_shared<FileSink>(std::move(file), MaxVideoSize(*terminal));
    resp.VideoRecordWriter = video;
  }
  auto pdf = std::make_shared<BufferSink>();
  auto record = std::make_shared<BufferSink>();
  resp.PdfWriter = pdf;
  resp.SignRecordWriter = record;
  if (auto st = terminal->PdfSign(cmd, resp); !st) {
    // A recording refused for its size was never written: its file does not stay behind.
    if (video && video->Refused()) video->Remove();
    return Fail(st.error());
  }
  // The input is read whole by now; it may be the output too (the default).
  in.stream.reset();
  cmd.PdfReader.reset();
  if (video) {
    MW_TRY(video->file().Finish());
  }

  MW_TRY(writePdfToFileOrServer(pdf->Data(), req.pdfName, target, req.pdfUrlUpload));

  std::vector<pmr3::connect::handler::SignRecordData> records;
  if (!record->Data().empty()) {
    MW_TRY_ASSIGN(records, pmr3::connect::handler::ParseSignRecordData(record->Data()));
  }
  const std::string docName = req.pdfFileIn.empty() ? req.pdfName : LastElement(req.pdfFileIn);
  MW_TRY_ASSIGN(auto* client, Client(ctx));
  MW_TRY(pmr3::connect::detect::SaveDocToServer(*client, pdf->Data(), docName));

  pdfSignResponse r;
  if (resp.SignRecordLength != 0) r.signRecord = std::move(records);
  return r;
}

Result<multiPdfSignResponse> RunMultiPdfSign(RequestContext& ctx) {
  multiPdfSignRequest req;
  MW_TRY(kit::DecodeParam(ctx, req));
  if (req.filesIn.empty() || req.filesIn.size() != req.filesOut.size()) {
    return Fail(kit::ParamError());
  }
  for (const auto& p : req.filesIn) MW_TRY(kit::CheckPagePath(p));
  for (const auto& p : req.filesOut) MW_TRY(kit::CheckPagePath(p));
  // An output that is one of the inputs would be emptied before the terminal reads it.
  std::vector<kit::FileId> inputs;
  for (const auto& p : req.filesIn) {
    if (auto id = StatId(p)) inputs.push_back(*id);
  }
  for (const auto& p : req.filesOut) {
    auto id = StatId(p);
    if (id && std::any_of(inputs.begin(), inputs.end(),
                          [&](const kit::FileId& i) { return SameFile(i, *id); })) {
      return Fail(kit::ParamError());
    }
  }

  pmr3::connect::handler::MultiPdfSignRequest cmd;
  pmr3::connect::handler::MultiPdfSignResponse resp;
  std::vector<std::shared_ptr<FileSink>> outs;
  int64_t total = 0;
  for (size_t i = 0; i < req.filesIn.size(); ++i) {
    MW_TRY_ASSIGN(auto&& in, getPdfFileFileOrServer(req.filesIn[i], "", "", 0));
    // An empty name is no file to create (the kit would make a temporary one nobody is told of).
    if (req.filesOut[i].empty()) return Fail("open : " + std::string(std::strerror(ENOENT)));
    MW_TRY_ASSIGN(auto&& out, kit::openOutputFile(req.filesOut[i], in.id));
    pmr3::connect::handler::PdfFile entry;
    entry.pdfName = in.name;
    entry.pdfLength = static_cast<int32_t>(in.length);
    cmd.FileList.push_back(std::move(entry));
    cmd.PdfReaders.push_back(in.stream);
    total += in.length;
    outs.push_back(std::make_shared<FileSink>(std::move(out)));
    resp.PdfWriters.push_back(outs.back());
  }
  if (total > std::numeric_limits<int32_t>::max())
    return Fail(pmr3::connect::channal::kErrFileTooLarge);
  cmd.Length = static_cast<int32_t>(total);
  MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
  MW_TRY(terminal->MultiPdfSign(cmd, resp));
  for (auto& o : outs) MW_TRY(o->file().Finish());

  multiPdfSignResponse r;
  for (const auto& f : resp.FileList) r.isSign.push_back(f.isSign);
  return r;
}

idCardInfo InfoOf(const auto& resp, const BufferSink& photo) {
  idCardInfo info;
  info.name = resp.Name;
  info.sex = resp.Sex;
  info.nation = resp.Nation;
  info.birth = resp.Birth;
  info.address = resp.Address;
  info.number = resp.Number;
  info.depart = resp.Depart;
  info.validityTime = resp.ValidityTime;
  if (resp.Length != 0) info.image = common::Base64Encode(photo.Data());
  return info;
}

}  // namespace

std::string PdfSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&] { return RunPdfSign(ctx); });
}

std::string OpenUrl(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    openUrlRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::OpenUrlRequest cmd;
    cmd.URL = req.url;
    pmr3::connect::handler::OpenUrlResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->OpenUrl(cmd, resp);
  });
}

std::string WebSign(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    webSignRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::WebSignRequest cmd;
    cmd.URL = req.url;
    cmd.Sessions = req.session;
    cmd.SignType = req.signType;
    cmd.FPTimes = req.fpTimes;
    pmr3::connect::handler::WebSignResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->WebSign(cmd, resp);
  });
}

// The share is the terminal's business: the page is not told of its failure. A link that
// cannot share at all (HID) is said at once, not answered as a share that never comes.
std::string StartScreenShare(RequestContext& ctx) {
  auto found = Terminal(ctx);
  if (!found) return kit::ErrorReply(ctx, found.error());
  auto terminal = *found;
  if (!terminal->CanScreenShare())
    return kit::ErrorReply(ctx, Error::Text(pmr3::connect::handler::kErrHidUnsupported));
  (void)terminal->StartScreenShare();
  return kit::OkReply();
}

std::string StopScreenShare(RequestContext& ctx) {
  if (auto terminal = Terminal(ctx)) (void)(*terminal)->StopScreenShare();
  return kit::OkReply();
}

std::string ShowUser(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    showUserRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.name.empty() && req.image.empty()) return Fail(kit::ParamError());
    pmr3::connect::handler::ShowUserRequest cmd;
    cmd.Dept = req.dept;
    cmd.Num = req.num;
    cmd.Name = req.name;
    MW_TRY_ASSIGN(cmd.Image, common::Base64Decode(req.image));
    cmd.Length = static_cast<int32_t>(cmd.Image.size());
    pmr3::connect::handler::ShowUserResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->ShowUser(cmd, resp);
  });
}

std::string GetSignImage(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<imageResponse> {
    getSignImageRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    if (req.size->size() != 2) return Fail(kit::ParamError());
    pmr3::connect::handler::GetSignImageRequest cmd;
    cmd.ImageType = req.imageType;
    cmd.Px = (*req.size)[0];
    cmd.Py = (*req.size)[1];
    pmr3::connect::handler::GetSignImageResponse resp;
    auto image = std::make_shared<BufferSink>();
    resp.SignImageWriter = image;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->GetSignImage(cmd, resp));
    imageResponse r;
    r.image = common::Base64Encode(image->Data());
    return r;
  });
}

std::string ReadIDCard(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<readIDCardResponse> {
    pmr3::connect::handler::ReadIDCardRequest cmd;
    pmr3::connect::handler::ReadIDCardResponse resp;
    auto photo = std::make_shared<BufferSink>();
    resp.IdCardImageWriter = photo;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->ReadIDCard(cmd, resp));
    readIDCardResponse r;
    r.info = InfoOf(resp, *photo);
    return r;
  });
}

std::string CompareManAndIDCard(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<compareManAndIDCardResponse> {
    pmr3::connect::handler::CompareManAndIDCardRequest cmd;
    pmr3::connect::handler::CompareManAndIDCardResponse resp;
    auto photo = std::make_shared<BufferSink>();
    auto screen = std::make_shared<BufferSink>();
    resp.IdCardImageWriter = photo;
    resp.ScreenImageWriter = screen;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->CompareManAndIDCard(cmd, resp));
    compareManAndIDCardResponse r;
    r.info = InfoOf(resp, *photo);
    r.errorCode = std::to_string(resp.ErrorCode);
    r.score = resp.Score;
    if (resp.ScreenImgLength != 0) r.screenImage = common::Base64Encode(screen->Data());
    return r;
  });
}

std::string TakePicture(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<imageResponse> {
    pmr3::connect::handler::TakePictureRequest cmd;
    pmr3::connect::handler::TakePictureResponse resp;
    auto image = std::make_shared<BufferSink>();
    resp.ImageWriter = image;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->TakePicture(cmd, resp));
    imageResponse r;
    r.image = common::Base64Encode(image->Data());
    return r;
  });
}

std::string RecordSound(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<recordSoundResponse> {
    pmr3::connect::handler::RecordSoundRequest cmd;
    pmr3::connect::handler::RecordSoundResponse resp;
    auto sound = std::make_shared<BufferSink>();
    resp.SoundWriter = sound;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->RecordSound(cmd, resp));
    recordSoundResponse r;
    r.sound = common::Base64Encode(sound->Data());
    return r;
  });
}

std::string SendData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<sendDataResponse> {
    sendDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::SendDataRequest cmd;
    cmd.Msg = std::move(req.data);
    pmr3::connect::handler::SendDataResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->SendData(cmd, resp));
    sendDataResponse r;
    r.data = std::move(resp.Msg);
    return r;
  });
}

std::string MultiPdfSign(RequestContext& ctx) {
  return kit::Answer(ctx, [&] { return RunMultiPdfSign(ctx); });
}

std::string GetGrade(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getGradeResponse> {
    getGradeRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::GetGradeRequest cmd;
    cmd.obj = req.obj;
    cmd.name = req.name;
    cmd.id = req.id;
    // The picture goes as the page's text stands, not decoded.
    cmd.size = static_cast<int32_t>(req.image.size());
    cmd.PicReader = std::make_shared<BufferSource>(std::move(req.image));
    pmr3::connect::handler::GetGradeResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->GetGrade(cmd, resp));
    getGradeResponse r;
    r.gradeData = std::move(resp.Data);
    return r;
  });
}

std::string UpdateGradeInfo(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    updateGradeInfoRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::UpdateGradeInfoRequest cmd;
    cmd.obj = req.obj;
    pmr3::connect::handler::UpdateGradeInfoResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->UpdateGradeInfo(cmd, resp);
  });
}

std::string GetDeviceInfo(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getDeviceInfoResponse> {
    pmr3::connect::handler::GetDeviceInfoRequest cmd;
    pmr3::connect::handler::GetDeviceInfoResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->GetDeviceInfo(cmd, resp));
    getDeviceInfoResponse r;
    r.deviceInfo = {resp.DeviceIp,      resp.DeviceMac,     resp.DeviceSn,
                    resp.CertStartTime, resp.CertEndTime,   resp.CertInfo,
                    resp.DeviceName,    resp.DeviceVersion, resp.CertIdentityId};
    return r;
  });
}

std::string StartActivity(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    nameRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->StartActivity(req.name);
  });
}

std::string GetSecret(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getSecretResponse> {
    pmr3::connect::handler::GetSecretRequest cmd;
    pmr3::connect::handler::GetSecretResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->GetSecret(cmd, resp));
    getSecretResponse r;
    r.secret = std::move(resp.Secret);
    return r;
  });
}

std::string PlaySound(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    nameRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::PlaySoundRequest cmd;
    cmd.Name = req.name;
    pmr3::connect::handler::PlaySoundResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->PlaySound(cmd, resp);
  });
}

std::string UploadSound(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    uploadSoundRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& in, getFile(req.file));
    pmr3::connect::handler::UploadSoundRequest cmd;
    cmd.Name = req.name;
    cmd.Length = static_cast<int32_t>(in.length);
    cmd.SoundReader = std::move(in.stream);
    pmr3::connect::handler::UploadSoundResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->UploadSound(cmd, resp);
  });
}

std::string GenKeyPair(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<genKeyPairResponse> {
    pmr3::connect::handler::GenKeyPairRequest cmd;
    pmr3::connect::handler::GenKeyPairResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    MW_TRY(terminal->GenKeyPair(cmd, resp));
    genKeyPairResponse r;
    r.pubKey = std::move(resp.PubKey);
    return r;
  });
}

std::string ImportCertAndKeyPair(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    importCertAndKeyPairRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    pmr3::connect::handler::ImportCertAndKeyPairRequest cmd;
    cmd.signCert = req.signCert;
    cmd.encryptCert = req.cryptCert;
    cmd.keys = req.envelopedKey;
    pmr3::connect::handler::ImportCertAndKeyPairResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->ImportCertAndKeyPair(cmd, resp);
  });
}

std::string CheckCert(RequestContext& ctx) {
  return AnswerOk(ctx, [&]() -> Status {
    pmr3::connect::handler::CheckCertRequest cmd;
    pmr3::connect::handler::CheckCertResponse resp;
    MW_TRY_ASSIGN(auto terminal, Terminal(ctx));
    return terminal->CheckCert(cmd, resp);
  });
}

const kit::MethodSet& Pmr3Methods() {
  static const kit::MethodSet set{
      // In the order of the method table.
      {
          {"PdfSign", PdfSign},
          {"OpenUrl", OpenUrl},
          {"WebSign", WebSign},
          {"StartScreenShare", StartScreenShare},
          {"StopScreenShare", StopScreenShare},
          {"ShowUser", ShowUser},
          {"GetSignImage", GetSignImage},
          {"ReadIDCard", ReadIDCard},
          {"CompareManAndIDCard", CompareManAndIDCard},
          {"TakePicture", TakePicture},
          {"RecordSound", RecordSound},
          {"SendData", SendData},
          {"MultiPdfSign", MultiPdfSign},
          {"GetGrade", GetGrade},
          {"UpdateGradeInfo", UpdateGradeInfo},
          {"GetDeviceInfo", GetDeviceInfo},
          {"StartActivity", StartActivity},
          {"GetSecret", GetSecret},
          {"PlaySound", PlaySound},
          {"UploadSound", UploadSound},
          {"GenKeyPair", GenKeyPair},
          {"ImportCertAndKeyPair", ImportCertAndKeyPair},
          {"CheckCert", CheckCert},
      },
      // Every method with parameters decodes them, an empty text too.
      {},
      {"StartScreenShare", "StopScreenShare", "ReadIDCard", "CompareManAndIDCard", "TakePicture",
       "RecordSound", "GetDeviceInfo", "GetSecret", "GenKeyPair", "CheckCert"},
      // Methods whose reply is identity-card data (name, number, address, photo) or a secret.
      {"ReadIDCard", "CompareManAndIDCard", "GetSecret"},
  };
  return set;
}

Status RegisterMethods(HandlerMap& table) { return kit::RegisterSet(table, Pmr3Methods()); }

}  // namespace mw::ws::handler::pmr3api
