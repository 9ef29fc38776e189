#include "terminal-sdk/reply_dispatcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/image/bmp.h"
#include "terminal-sdk/image/file_base64.h"
#include "terminal-sdk/image/picture.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/orders/callbacks.h"
#include "terminal-sdk/orders/order_table.h"

namespace sdk {
namespace {

constexpr unsigned kMirrorQuality = 20;
constexpr auto kMirrorPause = std::chrono::milliseconds(30);

int Atoi(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

std::string Text(const std::string& json, const std::string& name) {
  std::string v;
  JsonText(json, name, v);
  return v;
}

// What JsonCpp's fast writer makes of a value: compact, with its line feed.
std::string FastText(const Json::Value& v) { return JsonToText(v) + "\n"; }

// Only a regular file that is no link is read: a folder or a link under a received name
// stands for no file.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(FsPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Remove(const std::string& path) {
  return !path.empty() && ::unlink(FsPath(path).c_str()) == 0;
}

// The reply's card, keyed as the terminal sends it.
void ReadCard(const std::string& card, IdCardFields& f) {
  f.name = Text(card, "name");
  f.gender = Text(card, "gender");
  f.nation = Text(card, "national");
  f.birthday = Text(card, "birthday");
  f.address = Text(card, "address");
  f.idNumber = Text(card, "idCardNumber");
  f.validity = Text(card, "startData") + "-" + Text(card, "endDate");
  f.authority = Text(card, "maker");
}

}  // namespace

ReplyDispatcher::ReplyDispatcher(TerminalDevice& device)
    : device_(device), callbacks_(device.callbacks), folder_(device.WorkFolder()) {
  device_.SetReplyHandler(
      [this](const std::string& text, bool hid, size_t sentLength, int fileError) {
        return RecvOrder(text, hid, sentLength, fileError);
      });
  device_.SetPointHandler([this](const std::string& text) { ParsePoints(text); });
}

ReplyDispatcher::~ReplyDispatcher() {
  device_.SetReplyHandler(nullptr);
  device_.SetPointHandler(nullptr);
}

void ReplyDispatcher::Log(const char* label, const std::string& text) {
  device_.Log().Line(label, text);
}

void ReplyDispatcher::ParsePoints(const std::string& text) {
  auto callback = LoadCallback<PointCallback>(callbacks_, kPointSlot);
  if (!callback) return;
  const std::string bytes = HexToBytes(text);
  const auto b = [&](size_t i) {
    return static_cast<int32_t>(static_cast<unsigned char>(bytes[i]));
  };
  for (size_t i = 0; i + 7 <= bytes.size(); i += 7) {
    PointRecord point{b(i) * 256 + b(i + 1), b(i + 2) * 256 + b(i + 3), b(i + 4) * 256 + b(i + 5),
                      b(i + 6)};
    callback(&point);
  }
}

int ReplyDispatcher::RecvOrder(const std::string& text, bool hid, size_t sentLength,
                               int fileError) {
  if (text.empty() || text == "-1") return -1;
  const Json::Value root = ParseJson(text);
  if (!root.isObject()) return -1;
  Log(hid ? "RecvOrder_HID -- " : "RecvOrder_TCP -- ",
      text + " " + std::to_string(hid ? sentLength : 0));

  int order = 0;
  JsonInt(text, "order", order);
  const std::string type = Text(text, "type");
  const std::string key = order == 4000 ? "4000" : CommandNameForOrder(order);
  int code;
  {
    std::lock_guard lk(mu_);
    if (!key.empty()) JsonText(text, key, lastResult_);
    if (lastResult_ == "-77") lastResult_ = "-7";
    code = lastResult_ == "-1" ? -9 : Atoi(lastResult_);
  }
  if (type == "1") return TypeOne(order, code);
  if (type == "2" || type == "3") {
    RebuildFileLists(root);
    if (fileError != 0) return FileMissing(order, code, fileError, type, text);
    return FileReply(order, code, type, text);
  }
  return code;
}

int ReplyDispatcher::TypeOne(int order, int code) {
  const std::string result = LastResult();
  switch (order) {
    // The callbacks' log lines tell what a callback was handed, so only one that ran logs.
    case 3841:
      if (auto cb = LoadCallback<CodeCallback>(callbacks_, kSignNameSlot)) {
        cb(code);
        Log("手写签字回调返回：", code);
      }
      break;
    case 3842:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kSignCopySlot)) {
        Log("手写抄录回调返回：", code);
        cb(code, nullptr);
      }
      break;
    case 3843: {
      if (result == "-1") code = -3;
      const int passed = result == "-4" ? -9 : code;
      if (auto cb = LoadCallback<CodeCallback>(callbacks_, kFrameSlot)) {
        Log("打开摄像头回调返回：", passed);
        cb(passed);
      }
      break;
    }
    case 3844: {
      int passed = code, flag = 0;
      if (result == "-12") {
        flag = -12;
      } else if (result == "-3") {
        passed = -3;
      } else if (result == "-7") {
        passed = -7;
      } else if (result != "-1") {
        break;
      }
      if (auto cb = TakeCallback<FlaggedResultCallback>(callbacks_, kLiveDetectionSlot)) {
        Log("活体检测回调:", std::to_string(passed) + "," + std::to_string(flag));
        cb(passed, flag, nullptr);
      }
      break;
    }
    case 3845: {
      int passed;
      if (result == "-1") {
        passed = -9;  // as the code is for "-1"
      } else if (result == "-12") {
        passed = -12;
      } else if (result == "-3" || result == "-7") {
        passed = code;
      } else {
        break;
      }
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kFaceSlot)) {
        Log("人证对比回调:", passed);
        cb(passed, nullptr);
      }
      break;
    }
    case 3846:
      code = Atoi(result);
      if (code == -2) code = -9;
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kReadIdSlot)) {
        cb(code, nullptr);
        Log("读取身份证回调返回：", code);
      }
      break;
    case 3847:
      if (auto cb = LoadCallback<FlaggedResultCallback>(callbacks_, kFingerprintSlot)) {
        Log("指纹回调返回：", code);
        cb(code, 0, nullptr);
      }
      break;
    case 3848:
      Mirror(result);
      break;
    case 3863:
    case 3864:
      Answer(order, result, 0);
      break;
    case 3872:
      Log("设备返回Cancel成功");
      break;
    case 3877:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kKeyboardSlot)) cb(0, result.c_str());
      break;
    case 3892:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kQrCodeSlot)) {
        if (result == "-2" || result == "-14") {
          cb(-14, "-14");
        } else if (result == "-12") {
          cb(-12, result.c_str());
        } else {
          cb(0, result.c_str());
        }
      }
      break;
    case 3908:
      if (result == "-3" || result == "-2") code = -1;
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kAppraiseSlot)) {
        cb(code, result.c_str());
        Log("评价器回调返回：", code);
      }
      break;
    case 3921:
      if (result == "-3") code = -2;
      if (code >= 0) code = 0;
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kPdfConfirmSlot)) {
        Log("PDFConfirm回调返回：", std::to_string(code) + "," + result);
        cb(code, result.c_str());
      }
      break;
    case 3956: {
      std::string query;
      {
        std::lock_guard lk(mu_);
        query = moduleQuery_;
      }
      if (query == "4") {
        static const char* const kVendors[] = {
            nullptr, "指纹厂商：GQ大指纹", "指纹厂商：DM",      nullptr,
            nullptr, "指纹厂商：WJ",       "指纹厂商：GQ小指纹"};
        if (code >= 1 && code <= 6 && kVendors[code]) Log(kVendors[code]);
      }
      if (code >= 0) code = 0;
      if (code == -9) code = -1;
      Log("设备模块返回值：", code);
      Answer(order, {}, code);
      break;
    }
    case 3973:
      code = Atoi(result);
      break;
    case 4000:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kClickPosSignSlot)) cb(code, nullptr);
      break;
    case 4001:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kStartSignSlot)) {
        cb(code, nullptr);
        Log(code != -9 ? "签名采集回调返回：" : "手写签字回调返回：", code);
      }
      break;
    case 4007:
      if (auto cb = LoadCallback<ResultCallback>(callbacks_, kFaceInstallSlot))
        cb(0, result.c_str());
      break;
    default:
      break;
  }
  return code;
}

void ReplyDispatcher::Answer(int order, const std::string& value, int module) {
  std::lock_guard lk(waitMu_);
  if (order == 3864) answer_.serialNumber = value.substr(0, kReplySlotText);
  if (order == 3863) answer_.version = value.substr(0, kReplySlotText);
  if (order == 3956) answer_.module = module;
  if (awaited_ == order) {
    answered_ = true;
    waitCv_.notify_all();
  }
}

ReplyDispatcher::SyncAnswer ReplyDispatcher::SendAndWait(int order, const std::string& text,
                                                         std::chrono::milliseconds limit) {
  std::lock_guard one(syncMu_);
  {
    std::lock_guard lk(waitMu_);
    answer_ = SyncAnswer{};
    answered_ = false;
    awaited_ = order;  // before the order leaves: an early answer is not lost
  }
  const int sent = device_.SendOrder(text, 1, "");
  std::unique_lock lk(waitMu_);
  waitCv_.wait_for(lk, limit, [&] { return answered_; });
  SyncAnswer out = answer_;
  out.sendResult = sent;
  out.answered = answered_;
  awaited_ = 0;
  answered_ = false;
  return out;
}

void ReplyDispatcher::Mirror(const std::string& result) {
  if (result == "1") {
    Log("开始同屏到设备");
    CaptureScreenToJpeg(capture_, device_.MirrorCapturePath());
    ReencodeJpeg(device_.MirrorCapturePath(), device_.MirrorFramePath(), kMirrorQuality);
    std::this_thread::sleep_for(kMirrorPause);
    std::error_code ec;
    const auto size = std::filesystem::file_size(FsPath(device_.MirrorFramePath()), ec);
    // What a sender announces the frame with; nothing sends frames to the terminal yet.
    std::lock_guard lk(mu_);
    mirrorAnnouncement_ =
        "{\"size\":\"" + std::to_string(ec ? -1 : static_cast<long long>(size)) + "\"}";
  }
}

void ReplyDispatcher::RebuildFileLists(const Json::Value& root) {
  std::vector<std::string> received, alternate;
  const Json::Value& list = root["filename"];
  if (list.isArray()) {
    for (Json::ArrayIndex i = 0; i + 1 < list.size(); i += 2) {
      const std::string name = list[i].isString() ? list[i].asString() : std::string();
      // Only plain names stand for files of the work folder; any other reads and removes
      // nothing.
      if (IsPlainFileName(FsPath(name))) {
        received.push_back(folder_ + "/" + name);
        alternate.push_back(folder_ + "/" + FallbackName(name));
        device_.SetLastSavedPath(received.back());
      } else {
        received.emplace_back();
        alternate.emplace_back();
      }
    }
  }
  // The transport stored a file it could not write under its own name under the other one;
  // when neither is a regular file the entry stands for none.
  for (size_t k = 0; k < received.size(); ++k)
    if (!IsRegularFile(received[k]))
      received[k] = IsRegularFile(alternate[k]) ? alternate[k] : std::string();
  std::lock_guard lk(mu_);
  receivedFiles_ = std::move(received);
  alternateFiles_ = std::move(alternate);
}

std::string ReplyDispatcher::File(size_t k) const {
  std::lock_guard lk(mu_);
  return k < receivedFiles_.size() ? receivedFiles_[k] : std::string();
}

void ReplyDispatcher::RemoveFiles() {
  for (const auto& f : ReceivedFiles())
    if (!f.empty() && !Remove(f)) Log("文件清理失败：", f);
  for (const auto& f : AlternateFiles()) Remove(f);
}

bool ReplyDispatcher::CopyTo(size_t k, const std::string& destination, const char* done,
                             const char* failed, bool removeAfter) {
  if (k >= ReceivedFiles().size()) return false;
  const std::string source = File(k);
  std::error_code ec;
  const bool ok = !source.empty() && !destination.empty() &&
                  std::filesystem::copy_file(FsPath(source), FsPath(destination),
                                             std::filesystem::copy_options::overwrite_existing, ec);
  Log(ok ? done : failed);
  if (ok && removeAfter && !Remove(source)) Log("文件清理失败：", source);
  return ok;
}

int ReplyDispatcher::FileReply(int order, int code, const std::string& type,
                               const std::string& text) {
  const std::string result = LastResult();
  switch (order) {
    case 3841: {
      auto cb = TakeCallback<CodeCallback>(callbacks_, kSignNameSlot);
      if (!cb) break;
      if (result == "-1") {
        cb(-9);
      } else {
        {
          std::lock_guard lk(mu_);
          signResult_ = code;
        }
        CopyTo(1, device_.SignImagePath(), "签字图片保存到路径成功！", "签字图片保存到路径失败！",
               false);
        CopyTo(0, device_.SignXmlPath(), "xml笔记文件保存到路径成功！",
               "xml笔记文件保存到路径失败！", false);
        RemoveFiles();
        cb(code);
        Log("手写签字回调返回：", code);
      }
      break;
    }
    case 3842: {
      if (auto cb = TakeCallback<ResultCallback>(callbacks_, kSignCopySlot)) {
        Json::Value v(Json::objectValue);
        v["signPic"] = FileToBase64(device_.Log(), File(0));
        v["xml"] = "";
        cb(code, FastText(v).c_str());
        Log("手写抄录回调返回：", code);
      }
      RemoveFiles();
      break;
    }
    case 3843: {
      const std::string file = File(0);
      const std::string ext = FileExtension(PathBaseName(file));
      std::error_code ec;
      const auto copy = [&](const std::string& to) {
        if (!file.empty() && !to.empty())
          std::filesystem::copy_file(FsPath(file), FsPath(to),
                                     std::filesystem::copy_options::overwrite_existing, ec);
      };
      if (ext == "mp4") copy(device_.VideoPath());
      if (ext == "jpg") copy(device_.CameraPath());
      if (auto cb = LoadCallback<CodeCallback>(callbacks_, kFrameSlot)) {
        cb(result == "-1" ? -3 : code);
        Log("拍照回调返回：", code);
      }
      RemoveFiles();
      break;
    }
    case 3844:
      return LiveDetection(code, result, type);
    case 3845:
      return Face(code, result, text);
    case 3846:
      ReadId(text);
      break;
    case 3847:
      Fingerprint(code);
      break;
    case 4000:
      ClickPosSign(text);
      break;
    case 4001:
      StartSign(code);
      break;
    default:
      break;
  }
  return code;
}

int ReplyDispatcher::FileMissing(int order, int code, int error, const std::string& type,
                                 const std::string& text) {
  const std::string result = LastResult();
  // Replies whose files these orders do not take as the answer go their usual way.
  if ((order == 3844 && (result != "2" || type != "2")) || (order == 3845 && result != "2"))
    return FileReply(order, code, type, text);
  Log("a file of the reply did not arrive: ", std::to_string(error));
  enum Kind { kCode, kResult, kFlagged };
  struct Handler {
    int order;
    CallbackSlot slot;
    Kind kind;
    bool cleared;  // as the order's file handler leaves the slot
    const char* logged;
  };
  static constexpr Handler kHandlers[] = {
      {3841, kSignNameSlot, kCode, true, "手写签字回调返回："},
      {3842, kSignCopySlot, kResult, true, "手写抄录回调返回："},
      {3843, kFrameSlot, kCode, false, "拍照回调返回："},
      // As with a photo that cannot be found: the slot stays.
      {3844, kLiveDetectionSlot, kFlagged, false, "活体检测回调返回："},
      {3845, kFaceSlot, kResult, true, "人证比对回调返回："},
      {3846, kReadIdSlot, kResult, true, "二代证回调返回："},
      {3847, kFingerprintSlot, kFlagged, true, "指纹回调返回："},
      {4000, kClickPosSignSlot, kResult, true, nullptr},
      {4001, kStartSignSlot, kResult, true, nullptr},
  };
  if (order == 3844) {
    std::lock_guard lk(mu_);
    resultCode_ = error;
  }
  if (order == 4001) device_.ClearFingerprintPath();
  for (const Handler& h : kHandlers) {
    if (h.order != order) continue;
    void* cb = h.cleared ? callbacks_[h.slot].exchange(nullptr) : callbacks_[h.slot].load();
    if (!cb) break;
    if (h.kind == kCode) reinterpret_cast<CodeCallback>(cb)(error);
    if (h.kind == kResult) reinterpret_cast<ResultCallback>(cb)(error, nullptr);
    if (h.kind == kFlagged) reinterpret_cast<FlaggedResultCallback>(cb)(error, 0, nullptr);
    if (h.logged) Log(h.logged, error);
  }
  RemoveFiles();
  return error;
}

int ReplyDispatcher::LiveDetection(int code, const std::string& result, const std::string& type) {
  std::string photo = folder_ + "/tmp.jpg";
  auto picture = LoadPicture(File(0));
  if (!picture || !SavePicture(*picture, photo, "image/jpeg")) {
    photo = folder_ + "/tmp1.jpg";
    if (picture) SavePicture(*picture, photo, "image/jpeg");
  }
  if (result != "2" || type != "2") {
    // The terminal is told to go on taking its photo.
    device_.SendOrder(R"({"WYQ_StartLiveDetection":"2","order":3844,"res":"0","type":"1"})", 1, "");
    return code;
  }
  if (!IsRegularFile(photo)) {
    if (auto cb = LoadCallback<FlaggedResultCallback>(callbacks_, kLiveDetectionSlot)) {
      {
        std::lock_guard lk(mu_);
        resultCode_ = -6;
      }
      cb(-6, 0, nullptr);
      Log("活体检测，未找到拍摄的照片");
      return -6;
    }
  } else if (auto cb = TakeCallback<FlaggedResultCallback>(callbacks_, kLiveDetectionSlot)) {
    const std::string base64 = FileToBase64(device_.Log(), photo);
    {
      std::lock_guard lk(mu_);
      resultCode_ = 0;
    }
    cb(0, 1, base64.c_str());
    Log("活体检测回调返回：", 0);
  }
  Remove(photo);
  RemoveFiles();
  return 0;
}

int ReplyDispatcher::Face(int code, const std::string& result, const std::string& text) {
  if (result != "2") return code;
  auto cb = TakeCallback<ResultCallback>(callbacks_, kFaceSlot);
  if (!cb) return code;
  IdCardFields card = IdCard();
  card.score = Text(text, "score");
  card.time = Text(text, "time");
  card.ret = Text(text, "ret");
  const int passFlag = card.ret == "true" ? 1 : 2;
  const std::string info = Text(text, "idCardInfo");
  Json::Value parsed = ParseJson(info);
  if (parsed.isObject() && parsed.isMember("issuingAuthorityCode")) {
    parsed["passFlag"] = passFlag;
    parsed["score"] = card.score;
    cb(0, FastText(parsed).c_str());
  } else {
    ReadCard(info, card);
    OrderJson out;
    out.SetText("name", card.name.c_str());
    out.SetText("sex", card.gender.c_str());
    out.SetText("nation", card.nation.c_str());
    out.SetText("birth", card.birthday.c_str());
    out.SetText("addr", card.address.c_str());
    out.SetText("id_num", card.idNumber.c_str());
    out.SetText("validityTime", card.validity.c_str());
    out.SetText("depart", card.authority.c_str());
    out.Set("passFlag", passFlag);
    out.SetText("time", card.time.c_str());
    out.SetText("base64_ID", FileToBase64(device_.Log(), File(0)).c_str());
    out.SetText("base64_Face", FileToBase64(device_.Log(), File(1)).c_str());
    out.SetText("score", card.score.c_str());
    cb(0, out.ToText().c_str());
    Log("人证比对回调返回：", 0);
    RemoveFiles();
  }
  {
    std::lock_guard lk(mu_);
    card_ = card;
    passFlag_ = passFlag;
  }
  return 0;
}

void ReplyDispatcher::ReadId(const std::string& text) {
  const int code = Atoi(LastResult());
  {
    std::lock_guard lk(mu_);
    resultCode_ = code;
  }
  const std::string card = Text(text, "WYQ_ReadID");
  auto cb = TakeCallback<ResultCallback>(callbacks_, kReadIdSlot);
  const Json::Value parsed = ParseJson(card);
  if (cb && !parsed.isNull()) {
    if (parsed.isObject() && parsed.isMember("issuingAuthorityCode")) {
      cb(code, card.c_str());
    } else {
      IdCardFields f = IdCard();
      ReadCard(card, f);
      f.fingerprint = Text(card, "fpdata");
      Json::Value out(Json::objectValue);
      out["name"] = f.name;
      out["sex"] = f.gender;
      out["nation"] = f.nation;
      out["birth"] = f.birthday;
      out["addr"] = f.address;
      out["id_num"] = f.idNumber;
      out["validityTime"] = f.validity;
      out["depart"] = f.authority;
      out["photo"] = FileToBase64(device_.Log(), File(0));
      out["fpdata"] = f.fingerprint;
      {
        std::lock_guard lk(mu_);
        card_ = f;
      }
      cb(code, FastText(out).c_str());
      Log("二代证回调返回：", code);
    }
  }
  RemoveFiles();
}

void ReplyDispatcher::Fingerprint(int) {
  auto cb = TakeCallback<FlaggedResultCallback>(callbacks_, kFingerprintSlot);
  if (!cb) return;
  const std::string bmp = folder_ + "/gqfpr.bmp", bmp24 = folder_ + "/gqfpr1.bmp",
                    grey = folder_ + "/gqfpr2.bmp";
  // What an earlier reply left must not stand in for this one's picture.
  Remove(bmp24);
  Remove(grey);
  const std::string source = File(0);
  auto picture = LoadPicture(source);
  const std::string chain = picture && SavePicture(*picture, bmp, "image/bmp") ? bmp : source;
  if (picture) {
    const size_t pixels = static_cast<size_t>(picture->width) * picture->height;
    auto block = ReadBmpPixels32(chain);
    if (block && block->size() >= pixels * 4) {
      std::string bgr(pixels * 3, '\0');
      BgraToBgrOnWhite(reinterpret_cast<const uint8_t*>(block->data()),
                       reinterpret_cast<uint8_t*>(bgr.data()), picture->width, picture->height);
      WriteBmp(bmp24, bgr, picture->width, picture->height, 24, 3);
    }
  }
  ConvertBmp24ToGray8(bmp24, grey);
  const std::string base64 = FileToBase64(device_.Log(), grey);
  const int code = base64.empty() ? -4 : 0;
  cb(code, 0, base64.c_str());
  Log("指纹回调返回：", code);
  Remove(bmp);
  Remove(bmp24);
  Remove(grey);
  RemoveFiles();
}

void ReplyDispatcher::ClickPosSign(const std::string& text) {
  if (auto cb = TakeCallback<ResultCallback>(callbacks_, kClickPosSignSlot)) {
    const std::string value = Text(text, "WYQ_StartPDFSignWithClickPos");
    Json::Value parsed =
        value.find("signResultArray") == std::string::npos ? Json::Value() : ParseJson(value);
    if (!parsed.isObject()) {
      cb(Atoi(value), nullptr);
    } else {
      Json::Value& list = parsed["signResultArray"];
      for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
        if (!list[i].isObject()) continue;
        for (const char* member : {"signImage", "fpImage", "signData"}) {
          if (!list[i].isMember(member) || !list[i][member].isString()) continue;
          const std::string name = list[i][member].asString();
          // Names a file of the work folder, and nothing outside it.
          list[i][member] = IsPlainFileName(FsPath(name))
                                ? FileToBase64(device_.Log(), folder_ + "/" + name)
                                : std::string();
        }
      }
      cb(0, JsonToText(parsed).c_str());
    }
  }
  RemoveFiles();
}

void ReplyDispatcher::StartSign(int code) {
  auto cb = TakeCallback<ResultCallback>(callbacks_, kStartSignSlot);
  {
    std::lock_guard lk(mu_);
    signResult_ = code;
  }
  CopyTo(1, device_.SignImagePath(), "签字图片保存到路径成功", "签字图片保存到路径失败！", true);
  CopyTo(0, device_.SignXmlPath(), "xml笔记文件保存到路径成功！", "xml笔记文件保存到路径失败！",
         true);
  const std::string fingerprint = device_.FingerprintPath();
  if (!fingerprint.empty()) {
    if (ReceivedFiles().size() == 3)
      CopyTo(2, fingerprint, "指纹文件保存到路径成功！", "指纹文件保存到路径失败！", true);
    device_.ClearFingerprintPath();
  }
  if (cb) cb(code, nullptr);
  for (const auto& f : AlternateFiles()) Remove(f);
}

void ReplyDispatcher::SetModuleQuery(const std::string& module) {
  std::lock_guard lk(mu_);
  moduleQuery_ = module;
}

std::string ReplyDispatcher::LastResult() const {
  std::lock_guard lk(mu_);
  return lastResult_;
}
int ReplyDispatcher::ResultCode() const {
  std::lock_guard lk(mu_);
  return resultCode_;
}
int ReplyDispatcher::SignResult() const {
  std::lock_guard lk(mu_);
  return signResult_;
}
int ReplyDispatcher::PassFlag() const {
  std::lock_guard lk(mu_);
  return passFlag_;
}
IdCardFields ReplyDispatcher::IdCard() const {
  std::lock_guard lk(mu_);
  return card_;
}
std::vector<std::string> ReplyDispatcher::ReceivedFiles() const {
  std::lock_guard lk(mu_);
  return receivedFiles_;
}
std::vector<std::string> ReplyDispatcher::AlternateFiles() const {
  std::lock_guard lk(mu_);
  return alternateFiles_;
}
std::string ReplyDispatcher::MirrorAnnouncement() const {
  std::lock_guard lk(mu_);
  return mirrorAnnouncement_;
}

}  // namespace sdk
