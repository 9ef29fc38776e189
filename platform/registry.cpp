#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/folders.h"

namespace platform::registry {
namespace {

std::mutex g_mu;  // serialises value-file rewrites within the process
std::string g_override[2];

constexpr const char* kValuesFile = "values.json";

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// "/" cannot stand in a folder name, "%" is the escape, and "." or ".." would walk the tree.
std::string Encode(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '/' || c == '%' || static_cast<unsigned char>(c) < 0x20) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

std::string Decode(const std::string& stored) {
  std::string out;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '%' && i + 2 < stored.size()) {
      unsigned v = 0;
      if (std::sscanf(stored.c_str() + i + 1, "%2X", &v) == 1) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(stored[i]);
  }
  return out;
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

Result<std::vector<std::string>> ListFolders(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return tl::unexpected("open key " + folder + ": " + strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::stat((folder + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// The stored folder name of a child, matched without regard to case.
std::optional<std::string> FindChild(const std::string& folder, const std::string& name) {
  auto names = ListFolders(folder);
  if (!names) return std::nullopt;
  std::string want = Lower(Encode(name));
  for (const auto& n : *names) {
    if (Lower(n) == want) return n;
  }
  return std::nullopt;
}

Result<std::string> Walk(Hive hive, const std::string& path, bool create) {
  std::string folder = HiveFolder(hive);
  unsigned mode = hive == Hive::CurrentUser ? 0700 : 0755;
  if (create) {
    if (auto made = MakeFolders(folder, mode); !made) return tl::unexpected(made.error());
  } else if (!PathExists(folder)) {
    return tl::unexpected("key " + path + " not found");
  }
  for (const auto& part : Split(path)) {
    auto child = FindChild(folder, part);
    if (child) {
      folder += "/" + *child;
      continue;
    }
    if (!create) return tl::unexpected("key " + path + " not found");
    folder += "/" + Encode(part);
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
      return tl::unexpected("create key " + folder + ": " + strerror(errno));
    }
  }
  return folder;
}

using Json = nlohmann::json;

Result<Json> LoadValues(const std::string& folder) {
  std::string path = folder + "/" + kValuesFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Json::object();
    return tl::unexpected("open " + path + ": " + strerror(errno));
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  try {
    Json j = Json::parse(text);
    if (!j.is_object()) return tl::unexpected("bad value file " + path);
    return j;
  } catch (const std::exception& e) {
    return tl::unexpected("bad value file " + path + ": " + e.what());
  }
}

tl::expected<void, std::string> StoreValues(const std::string& folder, const Json& values,
                                            Hive hive) {
  std::string path = folder + "/" + kValuesFile;
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  hive == Hive::CurrentUser ? 0600 : 0644);
  if (fd < 0) return tl::unexpected("write " + tmp + ": " + strerror(errno));
  std::string text = values.dump(1);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return tl::unexpected("write " + path + ": " + strerror(errno));
  }
  return {};
}

// The stored name of a value, matched without regard to case.
std::optional<std::string> FindValue(const Json& values, const std::string& name) {
  std::string want = Lower(name);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (Lower(it.key()) == want) return it.key();
  }
  return std::nullopt;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

bool IsStringType(ValueType t) {
  return t == ValueType::String || t == ValueType::ExpandString || t == ValueType::MultiString;
}

}  // namespace

std::string HiveFolder(Hive hive) {
  int i = hive == Hive::CurrentUser ? 0 : 1;
  const char* hive_name = hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
  {
    std::lock_guard lock(g_mu);
    if (!g_override[i].empty()) return g_override[i];
  }
  if (const char* root = std::getenv("MW_REGISTRY_ROOT"); root && *root) {
    return JoinPath(root, hive_name);
  }
  if (hive == Hive::LocalMachine) return std::string("/etc/zavro/registry/") + hive_name;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = "/tmp";
  }
  return JoinPath(base, std::string("zavro/registry/") + hive_name);
}

void SetHiveFolder(Hive hive, const std::string& folder) {
  std::lock_guard lock(g_mu);
  g_override[hive == Hive::CurrentUser ? 0 : 1] = folder;
}

Result<Key> Key::CreateOrOpen(Hive hive, const std::string& path) {
  auto folder = Walk(hive, path, true);
  if (!folder) return tl::unexpected(folder.error());
  return Key(*folder, hive);
}

Result<Key> Key::Open(Hive hive, const std::string& path) {
  auto folder = Walk(hive, path, false);
  if (!folder) return tl::unexpected(folder.error());
  return Key(*folder, hive);
}

Result<std::vector<std::string>> Key::SubKeyNames(size_t max) const {
  auto names = ListFolders(folder_);
  if (!names) return names;
  std::vector<std::string> out;
  for (const auto& n : *names) out.push_back(Decode(n));
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    std::string la = Lower(a), lb = Lower(b);
    return la != lb ? la < lb : a < b;
  });
  if (out.size() > max) out.resize(max);
  return out;
}

Result<std::vector<std::string>> Key::ValueNames() const {
  auto values = LoadValues(folder_);
  if (!values) return tl::unexpected(values.error());
  std::vector<std::string> out;
  for (auto it = values->begin(); it != values->end(); ++it) out.push_back(it.key());
  return out;
}

Result<Value> Key::GetValue(const std::string& name) const {
  auto values = LoadValues(folder_);
  if (!values) return tl::unexpected(values.error());
  auto stored = FindValue(*values, name);
  if (!stored) return tl::unexpected("value " + name + " not found");
  const Json& v = (*values)[*stored];
  try {
    Value out;
    out.type = static_cast<ValueType>(v.at("type").get<uint32_t>());
    const std::string& data = v.at("data").get_ref<const std::string&>();
    out.data = IsStringType(out.type) ? data : Unhex(data);
    return out;
  } catch (const std::exception& e) {
    return tl::unexpected("bad value " + name + ": " + e.what());
  }
}

Result<std::string> Key::GetString(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return tl::unexpected(v.error());
  if (v->type != ValueType::String && v->type != ValueType::ExpandString) {
    return tl::unexpected("value " + name + " is not a string");
  }
  return v->data;
}

Result<uint32_t> Key::GetDword(const std::string& name) const {
  auto v = GetValue(name);
  if (!v) return tl::unexpected(v.error());
  if (v->type != ValueType::Dword || v->data.size() != 4) {
    return tl::unexpected("value " + name + " is not a DWORD");
  }
  uint32_t out = 0;
  for (int i = 3; i >= 0; --i) out = (out << 8) | static_cast<unsigned char>(v->data[i]);
  return out;
}

tl::expected<void, std::string> Key::SetValue(const std::string& name, const Value& value) {
  std::lock_guard lock(g_mu);
  auto values = LoadValues(folder_);
  if (!values) return tl::unexpected(values.error());
  if (auto stored = FindValue(*values, name)) values->erase(*stored);
  (*values)[name] = {{"type", static_cast<uint32_t>(value.type)},
                     {"data", IsStringType(value.type) ? value.data : Hex(value.data)}};
  return StoreValues(folder_, *values, hive_);
}

tl::expected<void, std::string> Key::SetString(const std::string& name, const std::string& text) {
  return SetValue(name, Value{ValueType::String, text});
}

tl::expected<void, std::string> Key::SetDword(const std::string& name, uint32_t v) {
  std::string le(4, '\0');
  for (int i = 0; i < 4; ++i) le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return SetValue(name, Value{ValueType::Dword, le});
}

tl::expected<void, std::string> Key::DeleteValue(const std::string& name) {
  std::lock_guard lock(g_mu);
  auto values = LoadValues(folder_);
  if (!values) return tl::unexpected(values.error());
  auto stored = FindValue(*values, name);
  if (!stored) return tl::unexpected("value " + name + " not found");
  values->erase(*stored);
  return StoreValues(folder_, *values, hive_);
}

namespace {
void RemoveTree(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(p);
      } else {
        ::unlink(p.c_str());
      }
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}
}  // namespace

tl::expected<void, std::string> Key::DeleteSubKey(const std::string& name) {
  auto child = FindChild(folder_, name);
  if (!child) return tl::unexpected("key " + name + " not found");
  RemoveTree(folder_ + "/" + *child);
  return {};
}

}  // namespace platform::registry
