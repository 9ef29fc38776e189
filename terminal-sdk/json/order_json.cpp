#include "terminal-sdk/json/order_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

#include "platform/codepage.h"

namespace sdk {
namespace {

// Each nesting level costs the reader memory: a reply of brackets alone stops here.
constexpr int kJsonDepthLimit = 512;

// Compact, keys in byte order (JsonCpp keeps object members sorted), bytes above 0x7F as
// they are: the default writers would turn GBK bytes into \u escapes.
const Json::StreamWriterBuilder& Writer() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    b["commentStyle"] = "None";
    return b;
  }();
  return builder;
}

}  // namespace

bool OrderJson::AddFile(const std::string& path) {
  std::string normal = NormalisePath(path);
  int fd = ::open(platform::GbkToUtf8(normal).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return false;
  fileEntries_.push_back(std::move(normal));
  fileEntries_.push_back(std::to_string(st.st_size));
  return true;
}

bool OrderJson::AddString(const std::string& text) {
  if (text.empty()) return false;
  stringEntries_.push_back(text);
  return true;
}

bool OrderJson::Set(const std::string& name, const Json::Value& value) {
  if (name.empty() || value.isNull()) return false;
  root_[name] = value;
  return true;
}

bool OrderJson::SetText(const char* name, const char* text) {
  if (!name) return false;
  root_[name] = Json::Value(text ? text : "");
  return true;
}

std::string OrderJson::ToText() {
  if (!fileEntries_.empty()) {
    Json::Value files(Json::arrayValue);
    for (size_t i = 0; i + 1 < fileEntries_.size(); i += 2) {
      files.append(PathBaseName(fileEntries_[i]));
      files.append(fileEntries_[i + 1]);
    }
    root_["filename"] = files;
  }
  if (!stringEntries_.empty()) {
    Json::Value strings(Json::arrayValue);
    for (const auto& s : stringEntries_) strings.append(s);
    root_["stringarray"] = strings;
  }
  return JsonToText(root_);
}

void OrderJson::Clear() {
  root_.clear();
  fileEntries_.clear();
  stringEntries_.clear();
}

Json::Value ParseJson(std::string_view text) {
  if (text.empty()) return Json::Value();
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kJsonDepthLimit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return root;
}

Json::Value JsonMember(std::string_view text, const std::string& name) {
  Json::Value root = ParseJson(text);
  if (!root.isObject() || !root.isMember(name)) return {};
  return root[name];
}

void JsonInt(std::string_view text, const std::string& name, int32_t& value) {
  Json::Value v = JsonMember(text, name);
  if (v.isString()) {
    // atoi is strtol cut to int; the cut is spelt out.
    value = static_cast<int32_t>(std::strtol(v.asCString(), nullptr, 10));
  } else if (v.type() == Json::intValue && v.isInt()) {
    value = v.asInt();
  }
}

void JsonText(std::string_view text, const std::string& name, std::string& value) {
  Json::Value v = JsonMember(text, name);
  if (v.isString()) {
    value = v.asString();
  } else if (v.type() == Json::intValue) {
    value = std::to_string(v.asLargestInt());
  }
}

long long JsonSize(const Json::Value& v) {
  if (v.isString()) {
    const char* s = v.asCString();
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s, &end, 10);
    return end == s || errno ? -1 : n;
  }
  return v.isInt64() ? v.asInt64() : -1;
}

std::string JsonToText(const Json::Value& value) { return Json::writeString(Writer(), value); }

std::string RemoveJsonMember(const std::string& text, const std::string& name) {
  if (text.empty()) return text;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kJsonDepthLimit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return text;
  } catch (const std::exception&) {
    return text;
  }
  if (root.isObject()) root.removeMember(name);
  return JsonToText(root);
}

std::string NormalisePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string PathBaseName(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string AnsiToUtf8(std::string_view text) { return platform::GbkToUtf8(text); }

std::string HexToBytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], i + 1 < hex.size() ? hex[i + 1] : '\0', '\0'};
    out.push_back(static_cast<char>(std::strtol(pair, nullptr, 16) & 0xFF));
  }
  return out;
}

void SwapBytePairs(void* buffer, size_t n) {
  auto* b = static_cast<unsigned char*>(buffer);
  // An odd last byte has no partner: it stays.
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
}

}  // namespace sdk
