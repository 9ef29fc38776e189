#include "terminal-sdk/terminal_device.h"

#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/codepage.h"
#include "platform/private_folder.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/link/frames.h"

namespace sdk {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kTcpWait = std::chrono::milliseconds(20);
constexpr auto kConnectLimit = std::chrono::seconds(30);

std::string LocalTimeText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::mutex g_reasonMu;
std::string g_lastReason;

// The work folder, which must be this user's private one: elsewhere the log and every
// received file would be refused without a word. The reason goes to standard error once.
std::string CheckedWorkFolder() {
  std::string folder = FindWorkFolder();
  auto ok = platform::CheckPrivateFolder(FsPath(folder));
  if (ok) return folder;
  const std::string reason = "the work folder cannot be used: " + ok.error();
  {
    std::lock_guard lk(g_reasonMu);
    if (reason != g_lastReason) {
      g_lastReason = reason;
      std::fprintf(stderr, "KEL_Unit10_Server_SDK: %s\n", reason.c_str());
    }
  }
  throw std::runtime_error(reason);
}

// The log's path, the file emptied first when it has grown past its cap.
std::string OpenLogPath(const std::string& folder) {
  std::string path = folder + "/DeviceServer.log";
  SdkLog::TrimAtStart(path);
  return path;
}

}  // namespace

TerminalDevice& TerminalDevice::Instance() {
  // Destroyed with the library's statics: the receive thread ends before the code goes.
  // A failed start (a work folder that is not private) throws, and the next call tries again:
  // a mutex, not std::call_once, whose flag ThreadSanitizer's interceptor never lets go after
  // an exception.
  static std::unique_ptr<TerminalDevice> device;
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (!device) device = std::make_unique<TerminalDevice>();
  return *device;
}

TerminalDevice::ConverterPin::ConverterPin() {
  const char* pairs[4][2] = {
      {"UTF-8", "GBK"}, {"GBK", "UTF-8"}, {"UTF-16BE", "GBK"}, {"GBK", "UTF-16BE"}};
  for (size_t i = 0; i < converters_.size(); ++i) {
    iconv_t cd = iconv_open(pairs[i][0], pairs[i][1]);
    converters_[i] = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
  }
}

TerminalDevice::ConverterPin::~ConverterPin() {
  for (void* cd : converters_)
    if (cd) iconv_close(static_cast<iconv_t>(cd));
}

TerminalDevice::TerminalDevice()
    : workFolder_(CheckedWorkFolder()),
      versionText_(BuildTimeText()),
      mirrorCapturePath_(workFolder_ + "/temp.jpg"),
      mirrorFramePath_(workFolder_ + "/temp1.jpg"),
      log_(OpenLogPath(workFolder_)),
      hid_(workFolder_) {
  log_.Line("KEL_Unit10_Server_SDK.dll__Ver：", versionText_);
  log_.Line("日志文件路径：", workFolder_);
  log_.Line("接收设备数据保存路径：", hid_.Folder());
  receiveThread_ = std::thread([this] { ReceiveLoop(); });
  if (OpenTerminal() == 0) SendClockOrder();
}

TerminalDevice::~TerminalDevice() {
  stop_ = true;
  hid_.StopReading();
  tcp_.Shutdown();
  if (receiveThread_.joinable()) receiveThread_.join();
}

int TerminalDevice::DeviceOnline() {
  if (tcpMode_) return 0;
  if (hid_.OpenTerminal() != 0) {
    hidMode_ = false;
    log_.Line("设备不在线");
    return -3;
  }
  hidMode_ = true;
  return 0;
}

int TerminalDevice::OpenTerminal() {
  int r = hid_.OpenTerminal();
  if (r == 0) {
    hidMode_ = true;
  } else {
    log_.Line("连接设备失败");
  }
  return r;
}

int TerminalDevice::CloseTerminal() {
  int r = hid_.CloseTerminal();
  if (r == 0) hidMode_ = false;
  return r;
}

int TerminalDevice::TcpConnect(const std::string& ip, uint16_t port) {
  std::lock_guard lk(sendMu_);
  if (tcp_.Connect(ip, port, kConnectLimit) != 0) return -1;
  hidMode_ = false;
  tcpMode_ = true;
  return 0;
}

int TerminalDevice::TcpDisconnect() {
  std::lock_guard lk(sendMu_);
  if (tcp_.Disconnect() != 0) return -1;
  log_.Line("断开TCP成功");
  hidMode_ = false;
  tcpMode_ = false;
  return 0;
}

namespace {

int LogHidResult(SdkLog& log, int r) {
  if (r == -3) {
    log.Line("HID未初始化");
  } else if (r == -4) {
    log.Line("HID传输文件中断");
  } else {
    log.Line("HID错误：", std::to_string(r));
  }
  return r;
}

}  // namespace

int TerminalDevice::SendOrder(const std::string& text, int mode, const std::string& filePath) {
  std::lock_guard lk(sendMu_);
  int result = -1;
  if (hidMode_) {
    int r = hid_.SendOrder(AnsiToUtf8(text), mode, filePath);
    if (r != 0) return LogHidResult(log_, r);
    log_.Line("SendOrder_HID -- ", text);
    result = 0;
  }
  if (tcpMode_) {
    log_.Line("SendOrder_TCP -- ", text);
    std::string packet = BuildTcpPacket(text);
    if (!filePath.empty() && !AppendFile(filePath, packet)) return -6;
    result = tcp_.Send(packet);
  }
  return result;
}

int TerminalDevice::SendOrderWithFiles(const std::string& text,
                                       const std::vector<std::string>& files) {
  std::lock_guard lk(sendMu_);
  int result = 0;
  if (hidMode_) {
    int r = hid_.SendOrderWithFiles(AnsiToUtf8(text), files);
    log_.Line("发送指令 -- ", std::to_string(r));
    if (r != 0) return LogHidResult(log_, r);
    log_.Line("SendOrder -- ", text);
  }
  if (tcpMode_) {
    std::string packet = BuildTcpPacket(text);
    for (const auto& f : files)
      if (!AppendFile(f, packet)) return -6;
    result = tcp_.Send(packet);
  }
  return result;
}

int TerminalDevice::SendClockOrder() {
  OrderJson order;
  order.SetText("UPDate", LocalTimeText().c_str());
  order.Set("order", 3925);
  order.SetText("type", "1");
  std::string text = order.ToText();
  order.Clear();
  return SendOrder(text, 1, "");
}

void TerminalDevice::SetPath(std::string& member, const char* label, const std::string& path) {
  {
    std::lock_guard lk(stateMu_);
    member = path;
  }
  log_.Line(label, path);
}

std::string TerminalDevice::Get(const std::string& member) const {
  std::lock_guard lk(stateMu_);
  return member;
}

void TerminalDevice::SetSignImagePath(const std::string& p) {
  SetPath(signImagePath_, "签字图片保存路径 -- ", p);
}
void TerminalDevice::SetSignXmlPath(const std::string& p) {
  SetPath(signXmlPath_, "签字笔迹保存路径 -- ", p);
}
void TerminalDevice::SetFingerprintPath(const std::string& p) {
  SetPath(fingerprintPath_, "指纹保存路径 -- ", p);
}
void TerminalDevice::SetCameraPath(const std::string& p) {
  SetPath(cameraPath_, "相机文件保存路径 -- ", p);
}
void TerminalDevice::SetVideoPath(const std::string& p) {
  SetPath(videoPath_, "录像文件保存路径 -- ", p);
}
std::string TerminalDevice::SignImagePath() const { return Get(signImagePath_); }
std::string TerminalDevice::SignXmlPath() const { return Get(signXmlPath_); }
std::string TerminalDevice::FingerprintPath() const { return Get(fingerprintPath_); }
std::string TerminalDevice::CameraPath() const { return Get(cameraPath_); }
std::string TerminalDevice::VideoPath() const { return Get(videoPath_); }
std::string TerminalDevice::LastSavedPath() const { return Get(lastSavedPath_); }

void TerminalDevice::SetLastSavedPath(const std::string& path) {
  std::lock_guard lk(stateMu_);
  lastSavedPath_ = path;
}

void TerminalDevice::ClearFingerprintPath() {
  std::lock_guard lk(stateMu_);
  fingerprintPath_.clear();
}

void TerminalDevice::SetReplyHandler(ReplyHandler handler) {
  std::lock_guard lk(handlerMu_);
  replyHandler_ = std::move(handler);
}

void TerminalDevice::SetPointHandler(PointHandler handler) {
  std::lock_guard lk(handlerMu_);
  pointHandler_ = std::move(handler);
}

void TerminalDevice::Deliver(const std::string& text, bool point, bool hid, size_t sentLength,
                             int fileError) {
  // Held through the call: whoever replaces a handler waits until its call is over.
  std::lock_guard lk(handlerMu_);
  // A caller's callback that throws must not end the receive thread.
  try {
    if (point) {
      if (pointHandler_) pointHandler_(text);
    } else if (replyHandler_) {
      replyHandler_(text, hid, sentLength, fileError);
    }
  } catch (...) {
  }
}

void TerminalDevice::ReceiveLoop() {
  while (!stop_) {
    if (hidMode_) {
      HidReceiver::Step step = hid_.Receive();
      int fileError = 0;
      for (int r : step.fileResults)
        if (r != 0 && fileError == 0) fileError = r;
      if (!step.text.empty())
        Deliver(step.point ? step.text : platform::Utf8ToGbkLossy(step.text), step.point, true,
                step.text.size(), fileError);
    } else if (tcpMode_) {
      TcpReply r = tcp_.Receive(workFolder_, log_, kTcpWait);
      if (r.code == 0) {
        if (!r.files.empty()) {
          std::lock_guard lk(stateMu_);
          lastSavedPath_ = r.files.back();
        }
        Deliver(r.text, false, false, 0, 0);
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace sdk
