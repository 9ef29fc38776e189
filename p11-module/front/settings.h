#pragma once
// The module's settings: HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE, key
// "SOFTWARE\Zavro\ZavroRI2V11" (read only), each value with its default.

#include <string>

#include "p11-module/store/soft_device_store.h"

namespace p11::front {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Zavro\\ZavroRI2V11";

// The mask that ties the device records to this module; every build that reads the same
// stores keeps it.
inline constexpr store::DeviceKeyMask kDefaultDeviceKeyMask = {
    0x7a, 0xb0, 0xb1, 0xdb, 0xc8, 0x7e, 0xa5, 0xb3, 0xd6, 0x7e, 0x71, 0xa8, 0xba, 0x0a, 0x11, 0x0c,
    0x00, 0xfc, 0xdf, 0x4f, 0x5c, 0xdf, 0x7f, 0xf5, 0x03, 0xb7, 0xd8, 0xeb, 0x80, 0x45, 0x52, 0x12};

struct ModuleSettings {
  // The store: LocalDataFolder() + "/ZavroCertStore"; the mask "DeviceKeyMask" (64 hex
  // digits); the PINs of new devices "DefaultUserPin" and "DefaultSoPin".
  store::StoreSettings store;
  // "LogFile", else ${XDG_STATE_HOME:-~/.local/state}/zavro/ZavroRI2V11.log; empty when
  // neither can be had.
  std::string logFile;
};

ModuleSettings ReadModuleSettings();

}  // namespace p11::front
