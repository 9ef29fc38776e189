// The build for the real terminal: its USB HID interface through hidapi (hidraw).
#include <hidapi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "wyqhid/wyqhid.h"

namespace {

constexpr unsigned short kVendor = 0x2B20;
constexpr unsigned short kProduct = 0x0200;
constexpr int kReport = WYQ_REPORT_SIZE;
// How long one wait for a report lasts: how soon a blocked read notices WYQ_Close.
constexpr int kReadSliceMs = 50;

// Two handles on the device: hidapi keeps one error text per handle that every call rewrites,
// so a read and a write on one handle from two threads would race on it. The handles are
// closed when the last user lets go, never under a thread still inside hidapi.
struct Device {
  Device(hid_device* r, hid_device* w) : in(r), out(w) {}
  ~Device() {
    hid_close(in);
    hid_close(out);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  hid_device* const in;
  hid_device* const out;
  std::atomic<bool> closed{false};
};

std::mutex mu;
std::shared_ptr<Device> current;  // under mu; empty while closed or after a failed open

std::shared_ptr<Device> Current() {
  std::lock_guard lk(mu);
  return current;
}

void DropLocked() {
  if (!current) return;
  current->closed = true;
  current.reset();
}

// The first terminal hidapi lists.
std::string FirstTerminal() {
  hid_device_info* devs = hid_enumerate(kVendor, kProduct);
  std::string path;
  for (hid_device_info* d = devs; d != nullptr && path.empty(); d = d->next) {
    if (d->path != nullptr) path = d->path;
  }
  hid_free_enumeration(devs);
  return path;
}

}  // namespace

extern "C" {

int WYQ_Open(void) {
  std::lock_guard lk(mu);
  DropLocked();
  try {
    if (hid_init() != 0) return -1;
    const std::string path = FirstTerminal();
    if (path.empty()) return -1;
    hid_device* in = hid_open_path(path.c_str());
    if (in == nullptr) return -1;
    hid_device* out = hid_open_path(path.c_str());
    if (out == nullptr) {
      hid_close(in);
      return -1;
    }
    try {
      current = std::make_shared<Device>(in, out);
    } catch (...) {
      hid_close(in);
      hid_close(out);
      return -1;
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

int WYQ_Read(unsigned char* buf) {
  const std::shared_ptr<Device> d = Current();
  if (!d || buf == nullptr) return -1;
  // One byte more than a report: a longer report is refused, not cut.
  unsigned char report[kReport + 1];
  while (!d->closed) {
    const int n = hid_read_timeout(d->in, report, sizeof report, kReadSliceMs);
    if (n == 0) continue;
    if (n != kReport) return -1;
    std::memcpy(buf, report, kReport);
    return 0;
  }
  return -1;
}

int WYQ_Write(unsigned char* buf) {
  const std::shared_ptr<Device> d = Current();
  if (!d || buf == nullptr) return -1;
  // The terminal's reports carry no ID: hidapi wants ID 0 in front.
  unsigned char report[kReport + 1];
  report[0] = 0;
  std::memcpy(report + 1, buf, kReport);
  return hid_write(d->out, report, sizeof report) == static_cast<int>(sizeof report) ? 0 : -1;
}

int WYQ_Close(void) {
  std::lock_guard lk(mu);
  if (!current) return -1;
  DropLocked();
  return 0;
}

}  // extern "C"
