#include "testing/pluginhost/plugin_host.h"

#include <dirent.h>
#include <dlfcn.h>

#include <condition_variable>

namespace pluginhost {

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

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Event> g_events;

void Record(const char* context, int32_t zero, const char* message, bool second) {
  Event e{context ? context : "(null)", zero, message ? message : "(null)",
          std::this_thread::get_id(), second};
  {
    std::lock_guard lock(g_mu);
    g_events.push_back(std::move(e));
  }
  g_cv.notify_all();
}

}  // namespace

void EventLog::OnEvent(const char* context, int32_t zero, const char* message) {
  Record(context, zero, message, false);
}

void EventLog::OnEventB(const char* context, int32_t zero, const char* message) {
  Record(context, zero, message, true);
}

std::vector<Event> EventLog::Events() {
  std::lock_guard lock(g_mu);
  return g_events;
}

size_t EventLog::Count() {
  std::lock_guard lock(g_mu);
  return g_events.size();
}

void EventLog::Clear() {
  std::lock_guard lock(g_mu);
  g_events.clear();
}

bool EventLog::WaitFor(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mu);
  return g_cv.wait_for(lock, limit, [&] { return g_events.size() >= n; });
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace pluginhost
