#include "svcinstaller/installer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/executable.h"
#include "platform/folders.h"

namespace svcinstaller {
namespace {

using EbService = void (*)(void* window, void* instance, const char* option, int show);

// The library of the installer's own folder by full path; only when there is none there, the
// loader's search by bare name, and never one that could reach the current folder.
void* LoadDriver() {
  auto dir = platform::ExecutableDir();
  if (dir) {
    const std::string beside = platform::JoinPath(*dir, kDriverFile);
    if (platform::PathExists(beside)) return ::dlopen(beside.c_str(), RTLD_NOW);
  }
  const char* path = std::getenv("LD_LIBRARY_PATH");
  if (path && SearchReachesCurrentFolder(path)) return nullptr;
  return ::dlopen(kDriverFile, RTLD_NOW);
}

}  // namespace

bool SearchReachesCurrentFolder(std::string_view ldLibraryPath) {
  // The loader splits the list at ":" and ";".
  size_t start = 0;
  for (;;) {
    size_t end = ldLibraryPath.find_first_of(":;", start);
    std::string_view entry = ldLibraryPath.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (entry.empty() || entry.front() != '/') return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

int RunInstaller() {
  void* lib = LoadDriver();
  if (!lib) {
    std::printf("can not load library Zavro3000GM.dll");
    return -1;
  }
  // The library stays loaded until the process ends, whatever follows.
  auto entry = reinterpret_cast<EbService>(::dlsym(lib, "eb_service"));
  if (!entry) {
    std::printf("can not find eb_service func");
    return -1;
  }
  // What the entry makes of each option is its own affair: each line follows its call.
  for (const char* option : {"-i", "-s", "-u"}) {
    entry(nullptr, nullptr, option, 0);
    std::printf("eb_service %s ok\n", option);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace svcinstaller
