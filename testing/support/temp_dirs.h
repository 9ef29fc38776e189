#pragma once
// Folders that a test process makes for itself and removes as it ends.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace mw::testing::support {

// Removes the folder with all it holds when the process ends (exit or a return from main).
inline void RemoveAtExit(const std::string& folder) {
  static std::mutex mu;
  static auto* folders = new std::vector<std::string>();  // outlives the other statics
  std::lock_guard lk(mu);
  if (folders->empty()) {
    std::atexit([] {
      std::lock_guard lk(mu);
      std::error_code ec;
      for (const auto& f : *folders) std::filesystem::remove_all(f, ec);
    });
  }
  folders->push_back(folder);
}

// A new folder below base named by the prefix and random letters, removed at the end of the
// process; empty when it cannot be made.
inline std::string MakeTempDir(const std::string& base, const std::string& prefix) {
  std::string tmpl = base + prefix + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  RemoveAtExit(tmpl);
  return tmpl;
}

}  // namespace mw::testing::support
