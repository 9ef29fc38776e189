#pragma once
// Lays the test plug-ins out as the loaders find them below a program's folder
// (<bin>/seal/zsp/<folder>, <bin>/seal/oes/<folder>), and reads what an OES plug-in saw.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mw::testing::plugins {

// A copy of a signed zsp fixture (a folder of the build's signed plug-ins, named after its
// build) under another name; the name is outside the signed bytes.
inline void InstallZsp(const std::filesystem::path& bin, const std::filesystem::path& fixtureDir,
                       const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path to = bin / "seal" / "zsp" / folder;
  fs::create_directories(to);
  fs::copy_file(fixtureDir / "plugin.so", to / "plugin.so", fs::copy_options::overwrite_existing);
  std::ifstream in(fixtureDir / "zsp.json");
  std::string manifest((std::istreambuf_iterator<char>(in)), {});
  const std::string key = "\"name\": \"" + fixtureDir.filename().string() + "\"";
  manifest.replace(manifest.find(key), key.size(), "\"name\": \"" + name + "\"");
  std::ofstream(to / "zsp.json", std::ios::trunc) << manifest;
}

// A copy of an OES library with its manifest; extra goes into the manifest's object. The
// copy's path.
inline std::string InstallOes(const std::filesystem::path& bin, const std::string& folder,
                              const std::string& lib, const std::string& name,
                              const std::string& extra) {
  namespace fs = std::filesystem;
  const fs::path dir = bin / "seal" / "oes" / folder;
  fs::create_directories(dir);
  fs::copy_file(lib, dir / "plugin.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "oes.json", std::ios::trunc)
      << R"({"name": ")" << name << R"(", "path": "plugin.so")" << extra << "}";
  return (dir / "plugin.so").string();
}

// What a loaded OES test library counted: its sessions and the last online flag of Verify
// (-1: none). All zero and -1 when the library is not loaded.
struct OesSeen {
  int32_t opened = 0, closed = 0, online = -1;
};

inline OesSeen SeenByOes(const std::string& lib) {
  OesSeen s;
  void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return s;
  if (auto* f =
          reinterpret_cast<void (*)(int32_t*, int32_t*, int32_t*)>(::dlsym(h, "MWTEST_Stats"))) {
    f(&s.opened, &s.closed, &s.online);
  }
  ::dlclose(h);
  return s;
}

}  // namespace mw::testing::plugins
