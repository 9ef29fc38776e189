// The six exports over the plug-in object. No exception leaves an export.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plugins/frame/klws.h"
#include "plugins/frame/plugin.h"
#include "plugins/frame/plugin_message.h"

namespace plugins::frame {
namespace {

std::mutex g_createMu;
Plugin* g_plugin = nullptr;

// The plug-in object lives until the library is unloaded or the process ends; its
// destructor ends what the plug-in started. It runs before the layers' own finalisers
// (priority 101) and after the static destructors, none of which it may need.
__attribute__((destructor(200))) void DestroyPlugin() {
  std::lock_guard lock(g_createMu);
  delete g_plugin;
  g_plugin = nullptr;
}

Plugin* ThePlugin() {
  std::lock_guard lock(g_createMu);
  if (!g_plugin) {
    try {
      g_plugin = MakePlugin().release();
    } catch (...) {
      g_plugin = nullptr;
    }
  }
  return g_plugin;
}

}  // namespace
}  // namespace plugins::frame

extern "C" {

int32_t KLWSInitialize(const HostCallbackInfo* info) {
  plugins::frame::Plugin* p = plugins::frame::ThePlugin();
  if (!p) return 1;
  if (!info || !info->callback) return 0;
  try {
    return p->RegisterCallback(info->context, info->callback) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int32_t KLWSHandleMsg(void* /*opaque*/, const char* request, char** reply) {
  if (!reply) return 1;
  if (!request) {
    *reply = nullptr;
    return 1;
  }
  plugins::frame::Plugin* p = plugins::frame::ThePlugin();
  if (!p) return 1;
  try {
    plugins::frame::PluginMessage in{std::string(request)};
    in.Parse();
    std::string json;
    try {
      json = p->Dispatch(in.name, in.data);
    } catch (...) {
      json = plugins::frame::kUnknownErrorReply;
    }
    if (size_t nul = json.find('\0'); nul != std::string::npos) json.resize(nul);
    plugins::frame::PluginMessage out(1, in.name, json);
    const std::string& text = out.Build();
    char* block = text.empty() ? nullptr : static_cast<char*>(std::malloc(text.size() + 1));
    *reply = block;
    if (!block) return 1;
    std::memcpy(block, text.c_str(), text.size() + 1);
    return 0;
  } catch (...) {
    *reply = nullptr;
    return 1;
  }
}

void KLWSFreeMemory(void* reply) { std::free(reply); }

// The plug-in object and what it started stay until the library is unloaded.
void KLWSFinalize(void) {}

void* KLWSCreateObject(void) { return nullptr; }

void* KLWSDestroyObject(void) { return nullptr; }

}  // extern "C"
