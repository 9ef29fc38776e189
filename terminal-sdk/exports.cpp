// The library's exported functions: each runs the common frame (the device, the online check,
// the callbacks into their slots) around the order it composes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "terminal-sdk/export_frame.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/image/capture.h"
#include "terminal-sdk/include/KEL_Unit10_Server_SDK.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/orders/base64.h"
#include "terminal-sdk/orders/order_table.h"

namespace sdk {
namespace {

constexpr long long kBatchFileLimit = 10'240'000;
constexpr size_t kDllVersionBuffer = UNIT10_DLLVER_BUFFER;
constexpr size_t kReplyBuffer = UNIT10_SN_BUFFER;

// The isPoints argument of the last signing with points.
std::atomic<int> g_isPoints{0};

const char* Text(const char* text) { return text ? text : ""; }

// The text into a caller's buffer of `size` bytes, cut to fit, always terminated.
void CopyOut(const std::string& text, char* out, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Nothing thrown crosses into a C caller: a failure inside is a bad argument.
int OrderExport(std::initializer_list<ExportCallback> callbacks,
                const std::function<int(TerminalDevice&)>& body) {
  return RunOrderExport(EnsureTerminalDevice(), callbacks, [&](TerminalDevice& device) {
    try {
      return body(device);
    } catch (const std::exception&) {
      return -1;
    }
  });
}

// An order with one text value and nothing attached.
int SimpleOrder(int order, const char* value,
                std::initializer_list<ExportCallback> callbacks = {}) {
  return OrderExport(callbacks, [&](TerminalDevice& device) {
    return SendOrderMessage(device, OrderMessage(order).Value(value));
  });
}

// The exports that take a JSON text and pass it on unchanged.
int JsonOrder(int order, CallbackSlot slot, Unit10ResultCallback callback, const char* json) {
  return OrderExport({Callback(slot, callback)}, [&](TerminalDevice& device) {
    if (ParseJson(Text(json)).isNull()) return -1;
    return SendOrderMessage(device, OrderMessage(order).Value(json));
  });
}

int ReadTextInner(int order, CallbackSlot slot, Unit10ResultCallback callback, const char* name,
                  const char* idnum, bool timeout) {
  return OrderExport({Callback(slot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["idnum"] = Text(idnum);
    inner["name"] = Text(name);
    if (timeout) inner["timeout"] = "0";
    return SendOrderMessage(device, OrderMessage(order).Inner(inner));
  });
}

// After the online check: the connecting HID open, whose failure is the result.
int OrderExportReopening(std::initializer_list<ExportCallback> callbacks,
                         const std::function<int(TerminalDevice&)>& body) {
  return OrderExport(callbacks, [&](TerminalDevice& device) {
    if (int r = device.OpenTerminal(); r != 0) return r;
    return body(device);
  });
}

int SyncQuery(int order, char* out, bool version) {
  if (!out) return -1;
  TerminalDevice* device = EnsureTerminalDevice();
  if (!device) return -1;
  if (int r = device->DeviceOnline(); r != 0) return r;
  ReplyDispatcher* replies = ProcessReplies();
  const auto answer = replies->SendAndWait(order, OrderMessage(order).Text());
  if (answer.answered) CopyOut(version ? answer.version : answer.serialNumber, out, kReplyBuffer);
  return answer.Result();
}

// Members read as texts must be strings when present.
bool TextMembers(const Json::Value& object, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (object.isMember(name) && !object[name].isString()) return false;
  return true;
}

std::string MemberText(const Json::Value& object, const char* name) {
  return object.isMember(name) && object[name].isString() ? object[name].asString() : "";
}

// The file's size, -1 when it does not open for reading.
long long OpenedSize(const std::string& path) {
  const int fd = ::open(FsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  ::close(fd);
  return size;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(FsPath(path).c_str(), &st) == 0;
}

// Documents this call wrote into the work folder that were not there before: removed unless
// the call succeeds.
class NewDocuments {
 public:
  ~NewDocuments() {
    if (!keep_)
      for (const auto& p : created_) ::unlink(FsPath(p).c_str());
  }
  // Writes data under name in the folder; the path, or empty when it cannot be written.
  std::string Write(const std::string& folder, const std::string& name, const std::string& data) {
    const std::string path = folder + "/" + name;
    const bool existed = Exists(path);
    if (WriteWorkFile(path, data) < 0) return {};
    if (!existed) created_.push_back(path);
    return path;
  }
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> created_;
  bool keep_ = false;
};

int PushMultiDocument(TerminalDevice& device, const char* json) {
  const Json::Value root = ParseJson(Text(json));
  if (!root.isObject() || !TextMembers(root, {"title", "timeOut"})) return -1;
  const Json::Value& documents = root["pdfArray"];
  const bool listed = documents.isArray();
  if (listed)
    for (const auto& d : documents)
      if (!d.isObject() || !TextMembers(d, {"dataType", "pdfFile", "fileType", "fileName"}))
        return -1;

  std::vector<std::string> batchFiles;
  Json::Value names(Json::arrayValue);
  NewDocuments written;
  for (Json::ArrayIndex i = 0; listed && i < documents.size(); ++i) {
    const Json::Value& d = documents[i];
    const std::string pdfFile = MemberText(d, "pdfFile");
    if (MemberText(d, "dataType") == "1") {
      const std::string type = MemberText(d, "fileType");
      const char* extension = type == "1"   ? ".pdf"
                              : type == "2" ? ".html"
                              : type == "3" ? ".xml"
                                            : nullptr;
      if (!extension) continue;
      const std::string path = written.Write(
          device.WorkFolder(), "temp" + std::to_string(i) + extension, Base64Decode(pdfFile));
      if (path.empty()) return -6;
      batchFiles.push_back(path);
    } else {
      batchFiles.push_back(pdfFile);
    }
    names.append(MemberText(d, "fileName"));
  }

  Json::Value inner;
  inner["title"] = MemberText(root, "title");
  inner["timeOut"] = MemberText(root, "timeOut");
  if (!names.empty()) inner["fileName"] = names;
  // The batch order says "2" even when no document follows it.
  OrderMessage message(3998);
  message.ValueJson(inner).Batch().Type("2");
  for (const auto& path : batchFiles) {
    const long long size = OpenedSize(path);
    if (size < 0) return -6;
    if (size >= kBatchFileLimit) return -15;
    if (message.Attach(path.c_str()) != 0) return -6;
  }
  const int r = device.SendOrderWithFiles(message.Text(), batchFiles);
  if (r == 0) written.Keep();
  return r;
}

int StartPdfSign(TerminalDevice& device, Unit10ResultCallback callback, const char* json) {
  Json::Value root = ParseJson(Text(json));
  if (root.isNull()) return -1;
  StoreCallback(device.callbacks, kClickPosSignSlot, callback);
  std::string base64, width;
  JsonText(Text(json), "pdfBase64", base64);
  NewDocuments written;
  std::string pdf = written.Write(device.WorkFolder(), "temp_01.pdf", Base64Decode(base64));
  JsonText(Text(json), "penWidth", width);
  if (!root.isObject()) return -1;
  root["penWidth"] = std::to_string(ScalePenWidth(std::atoi(width.c_str())));
  std::string text = JsonToText(root);
  std::string stored;
  JsonText(text, "pdfBase64", stored);
  if (stored.empty()) {
    written.Keep();
    return -6;
  }
  text = RemoveJsonMember(text, "pdfBase64");
  if (pdf.empty()) pdf = device.WorkFolder() + "/temp_01.pdf";
  OrderMessage message(4000);
  message.Value(text.c_str()).Attach(pdf.c_str());
  message.Type("2");
  written.Keep();
  return device.SendOrder(message.Text(), 2, pdf);
}

int StartSign(TerminalDevice& device, const char* json) {
  std::string text = Text(json);
  Json::Value root = ParseJson(text);
  if (root.isNull() || !root.isObject()) return -1;
  if (!TextMembers(root, {"penWidth", "signImagePath", "xmlPath", "type", "fpImg"})) return -1;
  if (root.isMember("penWidth")) {
    root["penWidth"] = std::to_string(ScalePenWidth(std::atoi(root["penWidth"].asCString())));
    text = JsonToText(root);
  }
  if (root.isMember("signImagePath")) device.SetSignImagePath(root["signImagePath"].asString());
  if (root.isMember("xmlPath")) device.SetSignXmlPath(root["xmlPath"].asString());
  const std::string type = MemberText(root, "type");
  if ((type == "1" || type == "2") && root.isMember("fpImg"))
    device.SetFingerprintPath(root["fpImg"].asString());
  return SendOrderMessage(device, OrderMessage(4001).Value(text.c_str()));
}

int SignNameInner(TerminalDevice& device, const char* xmlPath, const char* imagePath,
                  const Json::Value& inner, const Json::Value& type) {
  if (xmlPath) device.SetSignXmlPath(xmlPath);
  if (imagePath) device.SetSignImagePath(imagePath);
  return SendOrderMessage(device, OrderMessage(3841).Inner(inner).Type(type));
}

}  // namespace
}  // namespace sdk

using namespace sdk;

extern "C" {

int BreakConnectingDevice(void) {
  if (!ProcessReplies()) return -1;
  return EnsureTerminalDevice()->TcpDisconnect();
}

int ConfigNetwork(const char* ip, uint16_t port) {
  TerminalDevice* device = EnsureTerminalDevice();
  if (!device) return -1;
  const bool fromHid = device->HidMode();
  if (fromHid)
    if (int r = device->CloseTerminal(); r != 0) return r;
  const int r = device->TcpConnect(Text(ip), port);
  if (r == 0) {
    device->SendClockOrder();
    device->Log().Line(fromHid ? "断开HID，TCP连接设备成功" : "TCP连接设备成功");
  } else {
    device->Log().Line("TCP连接设备失败");
  }
  return r;
}

int WYQ_DeviceOnline(void) {
  TerminalDevice* device = EnsureTerminalDevice();
  return device ? device->DeviceOnline() : -1;
}

int WYQ_CancelOperate(void) { return SimpleOrder(3872, "0"); }

int WYQ_GetSN(char* out) { return SyncQuery(3864, out, false); }
int WYQ_GetVer(char* out) { return SyncQuery(3863, out, true); }

int WYQ_GetDeviceModule(int module) {
  TerminalDevice* device = EnsureTerminalDevice();
  if (!device) return -1;
  if (int r = device->DeviceOnline(); r != 0) return r;
  ReplyDispatcher* replies = ProcessReplies();
  const std::string value = std::to_string(module);
  replies->SetModuleQuery(value);
  return replies->SendAndWait(3956, OrderMessage(3956).Value(value.c_str()).Text()).Result(true);
}

int WYQ_GetDLLVer(char* out) {
  if (!out) return -1;
  TerminalDevice* device = EnsureTerminalDevice();
  if (!device) return -1;
  CopyOut(device->VersionText(), out, kDllVersionBuffer);
  return 0;
}

int WYQ_GetLogFile(void) { return SimpleOrder(4061, "0"); }

int WYQ_StartLiveDetection(Unit10FlaggedResultCallback callback) {
  return SimpleOrder(3844, "0", {Callback(kLiveDetectionSlot, callback)});
}

int WYQ_StartPreview(Unit10ResultCallback) { return SimpleOrder(3849, "0"); }

int WYQ_IMGFileDelete(const char* list) { return SimpleOrder(3861, list); }

int WYQ_GetQRCode(Unit10ResultCallback callback, const char* json) {
  return JsonOrder(3892, kQrCodeSlot, callback, json);
}

int WYQ_StartAppraise(Unit10ResultCallback callback, const char* json) {
  return JsonOrder(3908, kAppraiseSlot, callback, json);
}

int WYQ_ReadID(const char* name, const char* idnum, Unit10ResultCallback callback) {
  return ReadTextInner(3846, kReadIdSlot, callback, name, idnum, true);
}

int WYQ_StartFace(const char* name, const char* idnum, Unit10ResultCallback callback) {
  return ReadTextInner(3845, kFaceSlot, callback, name, idnum, false);
}

int WYQ_ReadFingerprintNoSave(int count, int timeout, int FingerType,
                              Unit10FlaggedResultCallback callback) {
  return OrderExport({Callback(kFingerprintSlot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["FingerType"] = FingerType;
    inner["count"] = count;
    inner["timeout"] = timeout;
    return SendOrderMessage(device, OrderMessage(3847).Inner(inner));
  });
}

int WYQ_StartKeyboard(int time, int ret, int isPassword, Unit10ResultCallback callback) {
  return OrderExport({Callback(kKeyboardSlot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["isPassword"] = isPassword;
    inner["ret"] = ret;
    inner["time"] = time;
    return SendOrderMessage(device, OrderMessage(3877).Inner(inner));
  });
}

int WYQ_SignNameCopy(const char* Title, int linewidth, const char* copyinfo, int number,
                     Unit10ResultCallback callback) {
  return OrderExport({Callback(kSignCopySlot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["Title"] = Text(Title);
    inner["copyinfo"] = Text(copyinfo);
    inner["linewidth"] = ScalePenWidth(linewidth);
    inner["number"] = number;
    return SendOrderMessage(device, OrderMessage(3842).Inner(inner));
  });
}

int WYQ_SignNameEx(const char* xmlPath, const char* imagePath, int linewidth,
                   Unit10CodeCallback callback) {
  return OrderExport({Callback(kSignNameSlot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["linewidth"] = ScalePenWidth(linewidth);
    inner["timeout"] = "";
    return SignNameInner(device, xmlPath, imagePath, inner, "1");
  });
}

int WYQ_SignNamePointEx(int isPoints, const char* Title, const char* xmlPath, const char* imagePath,
                        int linewidth, Unit10CodeCallback response, Unit10PointCallback points) {
  return OrderExport({Callback(kSignNameSlot, response)}, [&](TerminalDevice& device) {
    g_isPoints = isPoints;
    if (isPoints == 1) StoreCallback(device.callbacks, kPointSlot, points);
    Json::Value inner;
    inner["Title"] = Text(Title);
    inner["isPoints"] = isPoints;
    inner["linewidth"] = ScalePenWidth(linewidth);
    inner["timeout"] = "";
    return SignNameInner(device, xmlPath, imagePath, inner, 1);
  });
}

int WYQ_GetFrame(const char* savePath, Unit10CodeCallback callback) {
  return OrderExport({Callback(kFrameSlot, callback)}, [&](TerminalDevice& device) {
    if (savePath) device.SetCameraPath(savePath);
    return SendOrderMessage(device,
                            OrderMessage(3843).Value("7").String("640").String("480").String("0"));
  });
}

int WYQ_GetFrameVideo(const char* savePath, const char* mode, const char** params,
                      Unit10CodeCallback callback) {
  return OrderExport({Callback(kFrameSlot, callback)}, [&](TerminalDevice& device) {
    if (savePath) device.SetVideoPath(savePath);
    const std::string m = Text(mode);
    const size_t count = m == "0" ? 3 : m == "2" ? 1 : m == "15" ? 4 : 0;
    if (count && !params) return -1;
    OrderMessage message(3843);
    message.Value(m.c_str());
    for (size_t i = 0; i < count; ++i) message.String(Text(params[i]));
    return SendOrderMessage(device, message);
  });
}

int WYQ_StartSign(const char* json, Unit10ResultCallback callback) {
  return OrderExport({Callback(kStartSignSlot, callback)},
                     [&](TerminalDevice& device) { return StartSign(device, json); });
}

int WYQDOLV_PDFConfirm(const char* Title, const char* filePath, int Timeout,
                       const char* ButtonStatus, int FileType, Unit10ResultCallback callback) {
  return OrderExport({Callback(kPdfConfirmSlot, callback)}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["ButtonStatus"] = Text(ButtonStatus);
    inner["FileType"] = FileType;
    inner["Timeout"] = std::to_string(Timeout);
    inner["Title"] = Text(Title);
    OrderMessage message(3921);
    message.Inner(inner);
    if (message.Attach(filePath) != 0) return -6;
    return SendOrderMessage(device, message);
  });
}

int WYQ_BD_Face_Dll_Install(int type, const char* path, Unit10ResultCallback callback) {
  return OrderExportReopening({Callback(kFaceInstallSlot, callback)}, [&](TerminalDevice& device) {
    if (type != 1 && type != 2) return 0;
    Json::Value inner;
    inner["type"] = type;
    OrderMessage message(4007);
    message.Inner(inner);
    if (type == 1) return SendOrderMessage(device, message);
    if (path && message.Attach(path) != 0) return -6;
    message.Type("2");
    return device.SendOrder(message.Text(), 2, path ? path : "");
  });
}

int WYQ_HTMLSN(const char* htmlName, const char* htmlPath) {
  return OrderExportReopening({}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["html_name"] = Text(htmlName);
    inner["html_path"] = Text(htmlPath);
    OrderMessage message(3961);
    message.Inner(inner);
    if (OpenedSize(Text(htmlPath)) >= 0 && message.Attach(htmlPath) != 0) return -6;
    return SendOrderMessage(device, message);
  });
}

int WYQ_InputMP3File(const char* path, const char* mp3order) {
  return OrderExport({}, [&](TerminalDevice& device) {
    Json::Value inner;
    inner["mp3order"] = Text(mp3order);
    OrderMessage message(3973);
    message.Inner(inner);
    if (message.Attach(path) != 0) return -6;
    const bool alone = std::strcmp(Text(mp3order), "0") == 0;
    message.Type(alone ? "1" : "2");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return alone ? device.SendOrder(message.Text(), 1, "")
                 : device.SendOrder(message.Text(), 2, path);
  });
}

int WYQ_SetIMGFileList(int index, const char* path) {
  return OrderExportReopening({}, [&](TerminalDevice& device) {
    OrderMessage message(3860);
    message.Value(std::to_string(index).c_str());
    if (message.Attach(path) != 0) return -6;
    return SendOrderMessage(device, message);
  });
}

int WYQ_UpdateFile(const char* path) {
  return OrderExport({}, [&](TerminalDevice& device) {
    if (!path || !*path) return -1;
    OrderMessage message(3862);
    if (message.Attach(path) != 0) return -6;
    return SendOrderMessage(device, message);
  });
}

int WYQ_StartPDFSignWithClickPos(const char* json, Unit10ResultCallback callback) {
  return OrderExport({}, [&](TerminalDevice& d) { return StartPdfSign(d, callback, json); });
}

int WYQ_PushMultiDocument(const char* json) {
  return OrderExport({}, [&](TerminalDevice& device) { return PushMultiDocument(device, json); });
}

int WYQ_StartScreenCapture(unsigned long window, int left, int top, int right, int bottom) {
  return OrderExport({}, [&](TerminalDevice& device) {
    CaptureSettings& capture = ProcessReplies()->Capture();
    SetCaptureArea(capture, left, top, right, bottom);
    SetCaptureWindow(capture, window);
    if (int r = device.OpenTerminal(); r != 0) return r;
    return SendOrderMessage(device, OrderMessage(3848).Value("1"));
  });
}

int WYQ_stopScreenCapture(void) { return WYQ_DeviceOnline(); }
int WYQ_stopPreview(void) { return WYQ_DeviceOnline(); }

}  // extern "C"
