#pragma once
// The HID link to the terminal through hidapi: discovery over the five known (vendor,
// product) pairs, frames and files out as 513-byte reports, one receive step in.
//
// One mutex guards the handle and the receive state: every read, write, open and close holds
// it, so a handle is never closed under a read, and a frame's reports are written whole by
// the one sender the device object lets through at a time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "terminal-sdk/files/sdk_log.h"
#include "terminal-sdk/link/hid_receiver.h"

struct hid_device_;

namespace sdk {

struct HidPair {
  uint16_t vendor;
  uint16_t product;
};
inline constexpr HidPair kTerminalPairs[] = {
    {0x22FB, 0x2110}, {0x22FB, 0x2111}, {0x0426, 0x5031}, {0x0416, 0x5031}, {0x0416, 0x6695}};

class HidLink {
 public:
  // Receives into folder; logs to folder/DeviceServer.log.
  explicit HidLink(std::string folder);
  ~HidLink();
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // Finds the first present pair and opens it: 0, or -3 when none is present. A handle whose
  // device is still there is kept, so that a reply being received goes on; one whose device
  // is gone is closed. A kept handle that fails the first report of a frame is replaced by a
  // new one and the frame sent again (a terminal plugged back keeps its path).
  int OpenTerminal();
  // -3 when no handle is open, else 0 after closing it.
  int CloseTerminal();

  // The frame of the UTF-8 text, then (mode 2) the file at filePath: 0, -3, -4, -6 or -7.
  int SendOrder(const std::string& utf8Text, int mode, const std::string& filePath);
  // The frame, then every file in order with a pause after each: the last file's code.
  int SendOrderWithFiles(const std::string& utf8Text, const std::vector<std::string>& files);

  // One receive step: what the reports read now make of it.
  HidReceiver::Step Receive();
  // Ends a file reception in progress, and every later one: the library unloads.
  void StopReading() { stopping_ = true; }

  const std::string& Folder() const { return folder_; }
  uint32_t VendorId();
  uint32_t ProductId();
  HidReceiver& Receiver() { return receiver_; }

 private:
  int WriteReports(std::string_view data);  // bytes written, -2 with no handle, or < 0
  int OpenLocked();
  bool Reopen();  // closes the handle and opens the terminal anew: whether one is open
  int WriteReport(const std::string& report);
  int SendFile(const std::string& path);
  int WriteFrameResult(int written);
  int ReadBody(unsigned char* body);
  int Store(const std::string& name, std::string_view bytes);
  void CloseLocked();

  std::string folder_;
  SdkLog log_;
  std::mutex mu_;
  hid_device_* handle_ = nullptr;
  std::string path_;
  uint32_t vendorId_ = 0;
  uint32_t productId_ = 0;
  HidReceiver receiver_;
  std::atomic<bool> stopping_{false};
};

}  // namespace sdk
