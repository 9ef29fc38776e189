#include "p11-module/front/settings.h"

#include <cstdlib>
#include <optional>

#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace p11::front {
namespace {

using platform::registry::Hive;

std::optional<std::string> Setting(const char* name) {
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    auto key = platform::registry::Key::Open(hive, kSettingsKey);
    if (!key) continue;
    if (auto v = key->GetString(name)) return *v;
  }
  return std::nullopt;
}

std::optional<store::DeviceKeyMask> ParseMask(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  store::DeviceKeyMask mask{};
  for (size_t i = 0; i < mask.size(); ++i) {
    unsigned v = 0;
    for (char c : hex.substr(2 * i, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return std::nullopt;
    }
    mask[i] = static_cast<uint8_t>(v);
  }
  return mask;
}

std::string DefaultLogFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return platform::JoinPath(state, "zavro/ZavroRI2V11.log");
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return platform::JoinPath(home, ".local/state/zavro/ZavroRI2V11.log");
  return {};
}

}  // namespace

ModuleSettings ReadModuleSettings() {
  ModuleSettings s;
  if (auto data = platform::LocalDataFolder())
    s.store.path = platform::JoinPath(*data, "ZavroCertStore");
  s.store.mask = kDefaultDeviceKeyMask;
  // A mask that does not parse would make every device unreadable under a wrong key; the
  // built-in one stays.
  if (auto v = Setting("DeviceKeyMask")) {
    if (auto mask = ParseMask(*v)) s.store.mask = *mask;
  }
  if (auto v = Setting("DefaultUserPin")) s.store.defaultUserPin = *v;
  if (auto v = Setting("DefaultSoPin")) s.store.defaultSoPin = *v;
  if (auto v = Setting("LogFile"); v && !v->empty()) {
    s.logFile = *v;
  } else {
    s.logFile = DefaultLogFile();
  }
  return s;
}

}  // namespace p11::front
