#pragma once
// The script of a test plug-in: the JSON file named by MW_TEST_PLUGIN_SCRIPT, read afresh on
// every call, and within it the member named after the plug-in's build (MW_PLUGIN_TAG).

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace mw::testing::plugins {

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

}  // namespace mw::testing::plugins

namespace mw::testing::plugins {

// Bytes from lower- or upper-case hexadecimal; the script carries binary data this way.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace mw::testing::plugins

namespace mw::testing::plugins {

// What the OES plug-ins saw of the calls, read by the tests through MWTEST_ exports.
struct Seen {
  int32_t opened = 0, closed = 0, online = -1;
  Json::Value offered;  // per output: the length cell on entry to the filling call
};
// One per library (defined out of line: an inline function's static would be shared by
// every library that has it).
Seen& Stats();

// One output of the two-call protocol, named `key` in the script's "len1" and "len2" members
// (lengths written back by the sizing and the filling call in place of the true one). A sizing
// call must bring a null buffer and a cell of 0; a filling call a buffer of at least the data's
// size, or of `room` bytes when the cell is 0 (a field offered at its default size).
inline int32_t Put(const Json::Value& s, const char* key, const std::string& data, uint8_t* buf,
                   int32_t* len, int32_t room = 0) {
  int32_t size = static_cast<int32_t>(data.size());
  if (buf == nullptr) {
    if (*len != 0) return kProtocolError;
    *len = Int(s["len1"], key, size);
    return 0;
  }
  Stats().offered[key] = *len;
  int32_t capacity = *len == 0 ? room : *len;
  if (capacity < size) return kBufferTooSmall;
  if (size > 0) std::memcpy(buf, data.data(), data.size());
  *len = Int(s["len2"], key, size);
  return 0;
}

// A text or the bytes of a hex member.
inline std::string Data(const Json::Value& v, const char* key);

// The outputs of a call with many fields, each filled from the member `key` of `from`.
struct Out {
  const char* key;
  uint8_t* buf;
  int32_t* len;
  int32_t room;  // the field's default size
};
template <size_t N>
int32_t PutAll(const Json::Value& s, const Json::Value& from, const Out (&outs)[N]) {
  for (const Out& o : outs) {
    if (int32_t rc = Put(s, o.key, Data(from, o.key), o.buf, o.len, o.room)) return rc;
  }
  return 0;
}

inline std::string Data(const Json::Value& v, const char* key) {
  std::string hexKey = std::string(key) + "Hex";
  if (v.isMember(hexKey)) return FromHex(v[hexKey].asString());
  return v[key].asString();
}

}  // namespace mw::testing::plugins
