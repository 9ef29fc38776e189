#pragma once
// The script of a test plug-in: the JSON file named by MW_TEST_PLUGIN_SCRIPT, read afresh on
// every call, and within it the member named after the plug-in's build (MW_PLUGIN_TAG).

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace mw_test_plugin {

inline Json::Value Script() {
  const char* path = std::getenv("MW_TEST_PLUGIN_SCRIPT");
  Json::Value root;
  if (path == nullptr) return root;
  std::ifstream in(path, std::ios::binary);
  Json::CharReaderBuilder b;
  std::string errs;
  if (!Json::parseFromStream(b, in, &root, &errs)) return Json::Value();
  return root[MW_PLUGIN_TAG];
}

// A member as an integer, or the default when absent.
inline int32_t Int(const Json::Value& v, const char* key, int32_t def) {
  return v.isMember(key) ? static_cast<int32_t>(v[key].asInt64()) : def;
}

// Code returned when a buffer offered on a second call is smaller than the data.
inline constexpr int32_t kBufferTooSmall = 0x2A;
// Code returned when a first call passes a non-zero length cell or a second call no buffer.
inline constexpr int32_t kProtocolError = 0x2B;

}  // namespace mw_test_plugin

namespace mw_test_plugin {

// Bytes from lower- or upper-case hexadecimal; the script carries binary data this way.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace mw_test_plugin
