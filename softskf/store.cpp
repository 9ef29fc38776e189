#include "softskf/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace softskf {
namespace fs = std::filesystem;
using json = nlohmann::json;

FileEntry* AppEntry::FindFile(const std::string& n) {
  for (auto& f : files) {
    if (f.name == n) return &f;
  }
  return nullptr;
}

ContainerEntry* AppEntry::FindContainer(const std::string& n) {
  for (auto& c : containers) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

AppEntry* DeviceData::FindApp(const std::string& n) {
  for (auto& a : apps) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

uint32_t DeviceData::UsedSpace() const {
  uint64_t used = 0;
  for (const auto& a : apps) {
    for (const auto& f : a.files) used += f.data.size();
    for (const auto& c : a.containers) used += c.signCert.size() + c.encCert.size();
    used += a.esealData.size();
  }
  return static_cast<uint32_t>(std::min<uint64_t>(used, UINT32_MAX));
}

namespace {

json PinToJson(const PinState& p) {
  return {{"salt", Hex(p.salt)},
          {"hash", Hex(p.hash)},
          {"maxRetry", p.maxRetry},
          {"remain", p.remain},
          {"isDefault", p.isDefault}};
}

PinState PinFromJson(const json& j) {
  PinState p;
  p.salt = FromHex(j.at("salt").get<std::string>());
  p.hash = FromHex(j.at("hash").get<std::string>());
  p.maxRetry = j.at("maxRetry").get<uint32_t>();
  p.remain = j.at("remain").get<uint32_t>();
  p.isDefault = j.at("isDefault").get<bool>();
  return p;
}

json KeyToJson(const KeyEntry& k) { return {{"type", k.type}, {"pem", k.pem}}; }

KeyEntry KeyFromJson(const json& j) {
  return {j.value("type", std::string()), j.value("pem", std::string())};
}

json ToJson(const DeviceData& d) {
  json apps = json::array();
  for (const auto& a : d.apps) {
    json files = json::array();
    for (const auto& f : a.files) {
      files.push_back({{"name", f.name},
                       {"readRights", f.readRights},
                       {"writeRights", f.writeRights},
                       {"data", Hex(f.data)}});
    }
    json containers = json::array();
    for (const auto& c : a.containers) {
      containers.push_back({{"name", c.name},
                            {"signKey", KeyToJson(c.signKey)},
                            {"encKey", KeyToJson(c.encKey)},
                            {"signCert", Hex(c.signCert)},
                            {"encCert", Hex(c.encCert)}});
    }
    json epsKeys = json::object();
    for (const auto& [index, key] : a.epsKeys) epsKeys[std::to_string(index)] = Hex(key);
    apps.push_back({{"name", a.name},
                    {"adminPin", PinToJson(a.adminPin)},
                    {"userPin", PinToJson(a.userPin)},
                    {"createFileRights", a.createFileRights},
                    {"files", files},
                    {"containers", containers},
                    {"epsKeys", epsKeys},
                    {"esealData", Hex(a.esealData)}});
  }
  return {{"format", 1},
          {"label", d.label},
          {"serial", d.serial},
          {"manufacturer", d.manufacturer},
          {"issuer", d.issuer},
          {"devAuthKey", Hex(d.devAuthKey)},
          {"totalSpace", d.totalSpace},
          {"apps", apps}};
}

DeviceData FromJson(const json& j) {
  DeviceData d;
  d.label = j.at("label").get<std::string>();
  d.serial = j.at("serial").get<std::string>();
  d.manufacturer = j.value("manufacturer", d.manufacturer);
  d.issuer = j.value("issuer", d.issuer);
  d.devAuthKey = FromHex(j.at("devAuthKey").get<std::string>());
  d.totalSpace = j.value("totalSpace", d.totalSpace);
  for (const auto& ja : j.at("apps")) {
    AppEntry a;
    a.name = ja.at("name").get<std::string>();
    a.adminPin = PinFromJson(ja.at("adminPin"));
    a.userPin = PinFromJson(ja.at("userPin"));
    a.createFileRights = ja.at("createFileRights").get<uint32_t>();
    for (const auto& jf : ja.at("files")) {
      a.files.push_back({jf.at("name").get<std::string>(), jf.at("readRights").get<uint32_t>(),
                         jf.at("writeRights").get<uint32_t>(),
                         FromHex(jf.at("data").get<std::string>())});
    }
    for (const auto& jc : ja.at("containers")) {
      ContainerEntry c;
      c.name = jc.at("name").get<std::string>();
      c.signKey = KeyFromJson(jc.at("signKey"));
      c.encKey = KeyFromJson(jc.at("encKey"));
      c.signCert = FromHex(jc.at("signCert").get<std::string>());
      c.encCert = FromHex(jc.at("encCert").get<std::string>());
      a.containers.push_back(std::move(c));
    }
    // Written since e-seal support; older files have neither.
    if (ja.contains("epsKeys")) {
      for (const auto& [index, key] : ja.at("epsKeys").items()) {
        a.epsKeys[static_cast<uint32_t>(std::stoul(index))] = FromHex(key.get<std::string>());
      }
    }
    a.esealData = FromHex(ja.value("esealData", std::string()));
    d.apps.push_back(std::move(a));
  }
  return d;
}

std::optional<FileSig> StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileSig sig;
  sig.ino = st.st_ino;
  sig.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  sig.size = st.st_size;
  return sig;
}

bool MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

}  // namespace

std::string DeviceDir(const std::string& root, const std::string& name) {
  return root + "/" + name;
}

std::string UnpluggedDir(const std::string& root, const std::string& name) {
  return root + "/" + kUnpluggedDir + "/" + name;
}

bool ValidDeviceName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

std::vector<std::string> ListPresent(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!ValidDeviceName(name)) continue;
    if (StatPath(DeviceDir(root, name) + "/" + kDeviceFile)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool IsPresent(const std::string& root, const std::string& name) {
  return ValidDeviceName(name) && StatDevice(root, name).has_value();
}

std::optional<FileSig> StatDevice(const std::string& root, const std::string& name) {
  return StatPath(DeviceDir(root, name) + "/" + kDeviceFile);
}

std::optional<DeviceData> LoadDevice(const std::string& root, const std::string& name,
                                     FileSig* sig) {
  if (!ValidDeviceName(name)) return std::nullopt;
  std::string path = DeviceDir(root, name) + "/" + kDeviceFile;
  // Stat before reading: a newer version written meanwhile shows as a changed signature later.
  auto before = StatPath(path);
  std::ifstream in(path, std::ios::binary);
  if (!before || !in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    DeviceData d = FromJson(j);
    if (sig != nullptr) *sig = *before;
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SaveDevice(const std::string& root, const std::string& name, const DeviceData& data,
                FileSig* sig) {
  if (!ValidDeviceName(name)) return false;
  static std::atomic<unsigned> counter{0};
  std::string dir = DeviceDir(root, name);
  std::string path = dir + "/" + kDeviceFile;
  std::string tmp = dir + "/." + kDeviceFile + "." + std::to_string(::getpid()) + "." +
                    std::to_string(counter.fetch_add(1));
  std::string text = ToJson(data).dump(1);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (sig != nullptr) {
    auto now = StatPath(path);
    if (now) *sig = *now;
  }
  return true;
}

bool CreateDevice(const std::string& root, const std::string& name, const DeviceData& data) {
  if (!ValidDeviceName(name) || !MakeDirs(root)) return false;
  std::string dir = DeviceDir(root, name);
  if (::mkdir(dir.c_str(), 0700) != 0) return false;
  if (fs::exists(UnpluggedDir(root, name))) {
    ::rmdir(dir.c_str());
    return false;
  }
  return SaveDevice(root, name, data);
}

bool PlugDevice(const std::string& root, const std::string& name) {
  if (!ValidDeviceName(name)) return false;
  return ::rename(UnpluggedDir(root, name).c_str(), DeviceDir(root, name).c_str()) == 0;
}

bool UnplugDevice(const std::string& root, const std::string& name) {
  if (!ValidDeviceName(name) || !MakeDirs(root + "/" + kUnpluggedDir)) return false;
  return ::rename(DeviceDir(root, name).c_str(), UnpluggedDir(root, name).c_str()) == 0;
}

PinState MakePin(const std::string& pin, uint32_t retries) {
  PinState p;
  p.salt = RandomBytes(16);
  p.hash = PinHash(pin, p.salt);
  p.maxRetry = retries;
  p.remain = retries;
  p.isDefault = true;
  return p;
}

bool PinMatches(const PinState& state, const std::string& pin) {
  return ConstantTimeEqual(PinHash(pin, state.salt), state.hash);
}

std::string UnblockCode(const PinState& admin, const std::string& challenge) {
  Bytes h = PinHash(challenge, admin.hash);
  h.resize(8);
  return Hex(h);
}

std::string ResolveStoreRoot(const std::string& dir) {
  std::ifstream conf(dir + "/softskf.conf");
  std::string line;
  while (conf && std::getline(conf, line)) {
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    if (trim(line.substr(0, eq)) != "store") continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.empty()) break;
    return value[0] == '/' ? value : dir + "/" + value;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/softskf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.local/share/softskf";
}

}  // namespace softskf
