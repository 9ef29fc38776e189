#pragma once
// The terminal SDK as the adapters see it: loaded by full path from the adapter's own folder
// and bound by name. A missing file or name leaves it unbound, and the adapter then behaves
// as with no terminal attached.
#include <string>

#include "enrol-adapters/sign_pad.h"

namespace enrol {

// The SDK's file name beside the adapter.
inline constexpr const char* kSdkFileName = "KLCA_Unit10_Server_SDK.so";

using CodeCallback = void (*)(int result);
using PointCallback = void (*)(PenPoint* point);
using FlaggedResultCallback = void (*)(int result, int flag, const char* text);

// The folder of the loaded file that holds `address`, without the trailing slash.
std::string ModuleFolder(const void* address);

class TerminalSdk {
 public:
  // Loads `path` and binds the names; `fingerprint` binds the fingerprint capture in place of
  // the signature capture.
  TerminalSdk(const std::string& path, bool fingerprint);
  ~TerminalSdk();
  TerminalSdk(const TerminalSdk&) = delete;
  TerminalSdk& operator=(const TerminalSdk&) = delete;

  bool bound() const { return handle_ != nullptr; }

  int DeviceOnline() const;
  int CancelOperate() const;
  int SignNamePointEx(int is_points, const char* title, const char* xml_path,
                      const char* image_path, int line_width, CodeCallback response,
                      PointCallback points) const;
  int ReadFingerprintNoSave(int count, int timeout, int finger_type,
                            FlaggedResultCallback callback) const;

 private:
  void* handle_ = nullptr;
  int (*online_)() = nullptr;
  int (*cancel_)() = nullptr;
  int (*sign_)(int, const char*, const char*, const char*, int, CodeCallback,
               PointCallback) = nullptr;
  int (*finger_)(int, int, int, FlaggedResultCallback) = nullptr;
};

}  // namespace enrol
