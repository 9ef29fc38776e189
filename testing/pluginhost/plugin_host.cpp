#include "testing/pluginhost/plugin_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>

namespace mw::testing::pluginhost {

PluginHost::PluginHost(const std::string& path) {
  lib_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib_) {
    error_ = ::dlerror();
    return;
  }
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib_, name));
    if (!fn) error_ += std::string("missing ") + name + "; ";
  };
  bind(initialize_, "KLWSInitialize");
  bind(handle_, "KLWSHandleMsg");
  bind(free_, "KLWSFreeMemory");
  bind(finalize_, "KLWSFinalize");
  bind(create_, "KLWSCreateObject");
  bind(destroy_, "KLWSDestroyObject");
  if (!error_.empty()) Close();
}

PluginHost::Reply PluginHost::Handle(const char* request) {
  Reply r;
  char* reply = nullptr;
  r.rc = handle_(nullptr, request, &reply);
  if (reply) {
    r.text = std::string(reply);
    free_(reply);
  }
  return r;
}

int32_t PluginHost::Initialize(const HostCallbackInfo* info) { return initialize_(info); }
void PluginHost::Finalize() { finalize_(); }
void PluginHost::FreeMemory(void* p) { free_(p); }
void* PluginHost::CreateObject() { return create_(); }
void* PluginHost::DestroyObject() { return destroy_(); }

void PluginHost::Close() {
  if (lib_) ::dlclose(lib_);
  lib_ = nullptr;
}

namespace {

// Never destroyed: a plug-in's event thread may still deliver while the process ends.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
};
Log& TheLog() {
  static auto* log = new Log;
  return *log;
}

void Record(const char* context, int32_t zero, const char* message, bool second) {
  Event e{context ? context : "(null)", zero,       message ? message : "(null)",
          std::this_thread::get_id(),   ::gettid(), second};
  Log& log = TheLog();
  std::lock_guard lock(log.mu);
  log.events.push_back(std::move(e));
  log.cv.notify_all();
}

}  // namespace

void EventLog::OnEvent(const char* context, int32_t zero, const char* message) {
  Record(context, zero, message, false);
}

void EventLog::OnEventB(const char* context, int32_t zero, const char* message) {
  Record(context, zero, message, true);
}

std::vector<Event> EventLog::Events() {
  std::lock_guard lock(TheLog().mu);
  return TheLog().events;
}

size_t EventLog::Count() {
  std::lock_guard lock(TheLog().mu);
  return TheLog().events.size();
}

void EventLog::Clear() {
  std::lock_guard lock(TheLog().mu);
  TheLog().events.clear();
}

bool EventLog::WaitFor(size_t n, std::chrono::milliseconds limit) {
  Log& log = TheLog();
  std::unique_lock lock(log.mu);
  return log.cv.wait_for(lock, limit, [&] { return log.events.size() >= n; });
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

bool ThreadRuns(pid_t tid) {
  return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

}  // namespace mw::testing::pluginhost
