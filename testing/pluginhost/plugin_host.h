#pragma once
// A host of plug-ins for the tests: loads one by path with its own dlopen, calls its six
// exports and gives every reply back through KLWSFreeMemory. Events go to EventLog.

#include <sys/types.h>
#include <chrono>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/frame/klws.h"

namespace mw::testing::pluginhost {

class PluginHost {
 public:
  explicit PluginHost(const std::string& path);
  ~PluginHost() { Close(); }
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  bool ok() const { return lib_ != nullptr; }
  const std::string& error() const { return error_; }

  struct Reply {
    int32_t rc = -1;
    std::optional<std::string> text;  // none when the reply pointer was null
  };
  Reply Handle(const char* request);
  int32_t HandleRaw(const char* request, char** reply) { return handle_(nullptr, request, reply); }
  int32_t Initialize(const HostCallbackInfo* info);
  void Finalize();
  void FreeMemory(void* p);
  void* CreateObject();
  void* DestroyObject();
  // Unloads the plug-in (dlclose).
  void Close();

 private:
  void* lib_ = nullptr;
  std::string error_;
  decltype(&KLWSInitialize) initialize_ = nullptr;
  decltype(&KLWSHandleMsg) handle_ = nullptr;
  decltype(&KLWSFreeMemory) free_ = nullptr;
  decltype(&KLWSFinalize) finalize_ = nullptr;
  decltype(&KLWSCreateObject) create_ = nullptr;
  decltype(&KLWSDestroyObject) destroy_ = nullptr;
};

// The events the callbacks OnEvent and OnEventB received (B marks the second one).
struct Event {
  std::string context;
  int32_t zero = -1;
  std::string message;
  std::thread::id thread;
  pid_t tid = 0;  // the thread's id in the system
  bool second = false;
};

class EventLog {
 public:
  static void OnEvent(const char* context, int32_t zero, const char* message);
  static void OnEventB(const char* context, int32_t zero, const char* message);
  static std::vector<Event> Events();
  static size_t Count();
  static void Clear();
  // Waits until at least n events have come.
  static bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
};

// The threads of this process now, and whether one is among them.
int ThreadCount();
bool ThreadRuns(pid_t tid);

}  // namespace mw::testing::pluginhost
