#pragma once
// Plug-in manifests: one file of a fixed name in each sub-folder of a plug-in folder.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace mw::seal::plugin::manifests {

// The manifests <folder>/<sub-folder>/<file> in the sub-folders' name order; sub-folders
// without one are left out. The error text when the folder cannot be read.
inline tl::expected<std::vector<std::string>, std::string> ManifestsInNameOrder(
    const std::filesystem::path& folder, const char* file) {
  namespace fs = std::filesystem;
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return tl::unexpected(folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> manifests;
  for (const fs::path& entry : entries) {
    fs::path manifest = entry / file;
    if (fs::is_directory(entry, ec) && fs::exists(manifest, ec)) manifests.push_back(manifest);
  }
  return manifests;
}

// The library path of a manifest: `path` joined to the manifest's folder and cleaned.
inline std::string LibraryPath(const std::string& manifest, const std::string& path) {
  namespace fs = std::filesystem;
  return fs::path(fs::path(manifest).parent_path().string() + "/" + path).lexically_normal();
}

}  // namespace mw::seal::plugin::manifests
