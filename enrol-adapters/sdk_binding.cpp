#include "enrol-adapters/sdk_binding.h"

#include <dlfcn.h>

#include "enrol-adapters/enroll_interface.h"

namespace enrol {

std::string ModuleFolder(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::string file = info.dli_fname;
  auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

TerminalSdk::TerminalSdk(const std::string& path, bool fingerprint) {
  // Only a full path: a bare name would search the library path.
  if (path.empty() || path.front() != '/') return;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return;
  online_ = reinterpret_cast<int (*)()>(dlsym(h, "WYQ_DeviceOnline"));
  cancel_ = reinterpret_cast<int (*)()>(dlsym(h, "WYQ_CancelOperate"));
  bool ok = online_ && cancel_;
  if (fingerprint) {
    finger_ = reinterpret_cast<decltype(finger_)>(dlsym(h, "WYQ_ReadFingerprintNoSave"));
    ok = ok && finger_;
  } else {
    sign_ = reinterpret_cast<decltype(sign_)>(dlsym(h, "WYQ_SignNamePointEx"));
    ok = ok && sign_;
  }
  if (!ok) {
    online_ = cancel_ = nullptr;
    sign_ = nullptr;
    finger_ = nullptr;
    dlclose(h);
    return;
  }
  handle_ = h;
}

TerminalSdk::~TerminalSdk() {
  if (handle_) dlclose(handle_);
}

int TerminalSdk::DeviceOnline() const { return online_ ? online_() : kSdkAbsent; }

int TerminalSdk::CancelOperate() const { return cancel_ ? cancel_() : kSdkAbsent; }

int TerminalSdk::SignNamePointEx(int is_points, const char* title, const char* xml_path,
                                 const char* image_path, int line_width, CodeCallback response,
                                 PointCallback points) const {
  return sign_ ? sign_(is_points, title, xml_path, image_path, line_width, response, points)
               : kSdkAbsent;
}

int TerminalSdk::ReadFingerprintNoSave(int count, int timeout, int finger_type,
                                       FlaggedResultCallback callback) const {
  return finger_ ? finger_(count, timeout, finger_type, callback) : kSdkAbsent;
}

}  // namespace enrol
