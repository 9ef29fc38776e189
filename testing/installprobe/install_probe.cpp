// Loads what an install put into a prefix, as the outside hosts load it:
//   mw_install_probe plugin PLUGIN REQUEST
//       prints the reply that KLWSHandleMsg gives to REQUEST; exits with its result
//   mw_install_probe adapter ADAPTER SDK
//       loads the adapter, calls KLEstablishEnrollContext and KLReleaseEnrollContext, and
//       prints their results and whether the library mapped for the adapter is SDK
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "enrol-adapters/enroll_interface.h"
#include "platform/hostwin.h"
#include "testing/pluginhost/plugin_host.h"

namespace {

int Plugin(const char* path, const char* request) {
  mw::testing::pluginhost::PluginHost host(path);
  if (!host.ok()) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 2;
  }
  auto reply = host.Handle(request);
  std::fputs(reply.text.value_or("(null)").c_str(), stdout);
  return reply.rc;
}

// Whether the file at `path` is mapped into this process.
bool Mapped(const char* path) {
  char real[PATH_MAX];
  if (!::realpath(path, real)) return false;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash != std::string::npos && line.compare(slash, std::string::npos, real) == 0)
      return true;
  }
  return false;
}

int Adapter(const char* path, const char* sdk) {
  void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  auto establish = reinterpret_cast<int32_t (*)(enrol::EnrollContext*)>(
      ::dlsym(lib, "KLEstablishEnrollContext"));
  auto release =
      reinterpret_cast<int32_t (*)(enrol::EnrollContext*)>(::dlsym(lib, "KLReleaseEnrollContext"));
  if (!establish || !release) {
    std::fprintf(stderr, "no enrol exports in %s\n", path);
    return 2;
  }
  platform::hostwin::HostWindow host({0, 0, 1000, 800}, {0, 0});
  platform::hostwin::HostWindow placement({0, 0, 640, 400});
  platform::hostwin::HostWindow status;
  enrol::EnrollContext ctx{};
  ctx.host_window = &host;
  ctx.placement_window = &placement;
  ctx.status_window = &status;
  const int32_t established = establish(&ctx);
  const bool handle = ctx.handle != nullptr;
  const int32_t released = release(&ctx);
  std::printf("establish %d handle %d release %d sdk %s\n", established, handle ? 1 : 0, released,
              Mapped(sdk) ? "mapped" : "absent");
  ::dlclose(lib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "plugin") == 0) return Plugin(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "adapter") == 0) return Adapter(argv[2], argv[3]);
  std::fprintf(stderr, "usage: mw_install_probe plugin PLUGIN REQUEST | adapter ADAPTER SDK\n");
  return 2;
}
