#include "terminal-sdk/link/hid_link.h"

#include <hidapi.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/codepage.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/link/frames.h"

namespace sdk {

HidLink::HidLink(std::string folder)
    : folder_(std::move(folder)), log_(folder_ + "/DeviceServer.log") {}

HidLink::~HidLink() {
  std::lock_guard lk(mu_);
  CloseLocked();
}

void HidLink::CloseLocked() {
  if (!handle_) return;
  hid_close(handle_);
  hid_exit();
  handle_ = nullptr;
  path_.clear();
}

uint32_t HidLink::VendorId() {
  std::lock_guard lk(mu_);
  return vendorId_;
}

uint32_t HidLink::ProductId() {
  std::lock_guard lk(mu_);
  return productId_;
}

int HidLink::OpenTerminal() {
  std::lock_guard lk(mu_);
  return OpenLocked();
}

bool HidLink::Reopen() {
  std::lock_guard lk(mu_);
  CloseLocked();
  receiver_.ClearReceiveState();
  OpenLocked();
  if (handle_) log_.Line("the terminal's handle failed a write; opened the terminal again");
  return handle_ != nullptr;
}

int HidLink::OpenLocked() {
  for (const HidPair& pair : kTerminalPairs) {
    vendorId_ = pair.vendor;
    productId_ = pair.product;
    hid_device_info* devs = hid_enumerate(pair.vendor, pair.product);
    std::string found;
    bool current = false;
    for (hid_device_info* d = devs; d; d = d->next) {
      if (!d->path) continue;
      if (found.empty()) found = d->path;
      if (handle_ && path_ == d->path) current = true;
    }
    hid_free_enumeration(devs);
    if (found.empty()) continue;
    if (current) return 0;  // still there: the open handle serves
    CloseLocked();
    handle_ = hid_open_path(found.c_str());
    if (handle_) {
      hid_set_nonblocking(handle_, 1);
      path_ = found;
    }
    // Found counts even when the open failed: the sends then report -3.
    return 0;
  }
  CloseLocked();  // no terminal: a handle left open belongs to one that is gone
  return -3;
}

int HidLink::CloseTerminal() {
  std::lock_guard lk(mu_);
  if (!handle_) return -3;
  CloseLocked();
  return 0;
}

int HidLink::WriteReport(const std::string& report) {
  std::lock_guard lk(mu_);
  if (!handle_) return -2;
  return hid_write(handle_, reinterpret_cast<const unsigned char*>(report.data()), report.size());
}

int HidLink::WriteReports(std::string_view data) {
  {
    std::lock_guard lk(mu_);
    if (!handle_) {
      log_.Line("HID 初始化失败");
      return -2;
    }
  }
  receiver_.abortFlag = 0;
  const size_t count = ReportCount(data.size(), 1);
  int written = 0;
  for (size_t i = 0; i < count; ++i) {
    int r = WriteReport(Report(data, i));
    // A terminal unplugged and plugged back keeps its path, but the handle kept for that path
    // is dead: before anything of the frame went out, the frame goes again on a new one.
    if (r < 0 && i == 0 && Reopen()) r = WriteReport(Report(data, i));
    if (r < 0) return r;
    written += r;
  }
  return written;
}

// What a frame write comes to: -3 with no handle, -4 after a failed write (the handle is
// closed), -7 when nothing was written, 1 when it went out.
int HidLink::WriteFrameResult(int written) {
  if (written == -2) {
    std::lock_guard lk(mu_);
    receiver_.ClearReceiveState();
    return -3;
  }
  if (written < 0) {
    std::lock_guard lk(mu_);
    CloseLocked();
    receiver_.ClearReceiveState();
    return -4;
  }
  return written == 0 ? -7 : 1;
}

int HidLink::SendFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) {
    log_.Line("打开文件失败:");
    log_.WriteLog(path);
    return -6;
  }
  std::string block(kReportBody, '\0');
  while (true) {
    in.read(block.data(), static_cast<std::streamsize>(kReportBody));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (receiver_.abortFlag == 1) return 0;  // the terminal asked to stop
    std::string report(kReportSize, '\0');
    report.replace(1, got, block, 0, got);
    if (WriteReport(report) < 1) {
      log_.Line("hid传输文件中断");
      log_.WriteLog(path);
      return -4;
    }
    if (got < kReportBody) break;
  }
  return 0;
}

int HidLink::SendOrder(const std::string& utf8Text, int mode, const std::string& filePath) {
  int r = WriteFrameResult(WriteReports(BuildHidFrame(kFrameOrder, utf8Text)));
  if (r < 0) return r;
  if (mode == 2 && !filePath.empty()) {
    int code = SendFile(filePath);
    std::lock_guard lk(mu_);
    receiver_.ClearReceiveState();
    return code;
  }
  return 0;
}

int HidLink::SendOrderWithFiles(const std::string& utf8Text,
                                const std::vector<std::string>& files) {
  int r = WriteFrameResult(WriteReports(BuildHidFrame(kFrameOrder, utf8Text)));
  if (r == -3 || r == -4) return r;
  int code = 0;
  for (const auto& f : files) {
    code = SendFile(f);
    {
      std::lock_guard lk(mu_);
      receiver_.ClearReceiveState();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return code;
}

int HidLink::ReadBody(unsigned char* body) {
  if (stopping_) return -1;
  std::lock_guard lk(mu_);
  if (!handle_) return -1;
  return hid_read(handle_, body, kReportBody);
}

int HidLink::Store(const std::string& name, std::string_view bytes) {
  const std::string gbkName = platform::Utf8ToGbkLossy(name);
  if (!IsPlainFileName(name)) {
    // Only plain names land in the folder; the bytes were read so the link stays in step.
    log_.Line("dropped a received file with a name that is no plain file name: ", gbkName);
    return -6;
  }
  std::string path = folder_ + "/" + gbkName;
  long long n = WriteWorkFile(path, bytes);
  if (n < 0) {
    path = folder_ + "/" + FallbackName(gbkName);
    n = WriteWorkFile(path, bytes);
    if (n < 0) return -6;
  }
  if (n != static_cast<long long>(bytes.size())) {
    log_.Line("写入文件错误:");
    log_.WriteLog(path);
    return -4;
  }
  log_.Line("写入文件：", path + " " + std::to_string(bytes.size()));
  return 0;
}

HidReceiver::Step HidLink::Receive() {
  unsigned char body[kReportBody] = {};
  HidReceiver::Step step;
  {
    std::lock_guard lk(mu_);
    if (!handle_) return {};
    int n = hid_read(handle_, body, kReportBody);
    if (n <= 0) return {};
    step = receiver_.Take(body, static_cast<size_t>(n));
  }
  // Files that come with a reply are read a report at a time, so sends can go between.
  receiver_.ReceiveFiles(
      step, [this](unsigned char* b) { return ReadBody(b); },
      [this](const std::string& name, std::string_view bytes) { return Store(name, bytes); });
  return step;
}

}  // namespace sdk
