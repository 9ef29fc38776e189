// The soft key's store: one folder per device under the store root, holding "device.json".
// A device is present while its folder stands in the root and removed while it stands in
// ".unplugged". Every write goes to a temporary file that is renamed over the old one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "softskf/crypto.h"

namespace softskf {

struct PinState {
  Bytes salt;
  Bytes hash;
  uint32_t maxRetry = 0;
  uint32_t remain = 0;
  bool isDefault = true;
};

struct FileEntry {
  std::string name;
  uint32_t readRights = 0;
  uint32_t writeRights = 0;
  Bytes data;  // its size is the file's size, fixed at creation
};

// A key pair of a container: "sm2", "rsa" or empty, and the private key as PEM.
struct KeyEntry {
  std::string type;
  std::string pem;
  bool empty() const { return type.empty(); }
};

struct ContainerEntry {
  std::string name;
  KeyEntry signKey;
  KeyEntry encKey;
  Bytes signCert;
  Bytes encCert;
};

struct AppEntry {
  std::string name;
  PinState adminPin;
  PinState userPin;
  uint32_t createFileRights = 0xFF;
  std::vector<FileEntry> files;
  std::vector<ContainerEntry> containers;
  std::map<uint32_t, Bytes> epsKeys;  // e-seal symmetric keys by index
  Bytes esealData;

  FileEntry* FindFile(const std::string& n);
  ContainerEntry* FindContainer(const std::string& n);
};

struct DeviceData {
  std::string label;
  std::string serial;
  std::string manufacturer = "Soft Key Works";
  std::string issuer = "Soft Key Works";
  Bytes devAuthKey;
  uint32_t totalSpace = 1024 * 1024;
  std::vector<AppEntry> apps;

  AppEntry* FindApp(const std::string& n);
  uint32_t UsedSpace() const;
};

// What identifies one written version of a device file; a change means another writer.
struct FileSig {
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  int64_t size = -1;
  bool operator==(const FileSig&) const = default;
};

inline constexpr char kDeviceFile[] = "device.json";
inline constexpr char kUnpluggedDir[] = ".unplugged";
inline constexpr uint32_t kMinPinLen = 6;
inline constexpr uint32_t kMaxPinLen = 16;
inline constexpr size_t kMaxContainerNameSize = 64;  // with the closing zero

std::string DeviceDir(const std::string& root, const std::string& name);
std::string UnpluggedDir(const std::string& root, const std::string& name);
bool ValidDeviceName(const std::string& name);

// Present devices, sorted by name.
std::vector<std::string> ListPresent(const std::string& root);
bool IsPresent(const std::string& root, const std::string& name);
std::optional<FileSig> StatDevice(const std::string& root, const std::string& name);

// Reads a device file; nullopt when it is missing or unreadable.
std::optional<DeviceData> LoadDevice(const std::string& root, const std::string& name,
                                     FileSig* sig = nullptr);
// Writes a device file atomically; false on failure.
bool SaveDevice(const std::string& root, const std::string& name, const DeviceData& data,
                FileSig* sig = nullptr);
// Creates a new, present device folder; false when it exists already.
bool CreateDevice(const std::string& root, const std::string& name, const DeviceData& data);

// Moves a device folder between the root and ".unplugged"; false when it is not there.
bool PlugDevice(const std::string& root, const std::string& name);
bool UnplugDevice(const std::string& root, const std::string& name);

PinState MakePin(const std::string& pin, uint32_t retries);
bool PinMatches(const PinState& state, const std::string& pin);
// The code that answers an unblock challenge of an application: the first 8 bytes of the PIN
// hash of the challenge text, salted with the administrator PIN's stored hash, in hex.
std::string UnblockCode(const PinState& admin, const std::string& challenge);

// The store root: the "store" line of "softskf.conf" in `dir` (relative to `dir`), else
// $XDG_DATA_HOME/softskf (or ~/.local/share/softskf).
std::string ResolveStoreRoot(const std::string& dir);

}  // namespace softskf
