#pragma once
// A small registry of keys and values kept in files, in place of the system registry.
//
// A key is a folder; its values live in one file "values.json" inside it. Key and value
// names are matched without regard to letter case, as the system registry does. Each hive
// has a folder of its own:
//   HKEY_CURRENT_USER   $MW_REGISTRY_ROOT/HKEY_CURRENT_USER, else
//                       ${XDG_CONFIG_HOME:-~/.config}/zavro/registry/HKEY_CURRENT_USER
//   HKEY_LOCAL_MACHINE  $MW_REGISTRY_ROOT/HKEY_LOCAL_MACHINE, else
//                       /etc/zavro/registry/HKEY_LOCAL_MACHINE
// Paths use backslashes ("SOFTWARE\\Zavro\\SkfLib"); a name holding "/" or "%" is stored
// percent-encoded, so no name can leave its hive's folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine };

// The stored value types, numbered as the system registry numbers them.
enum class ValueType : uint32_t {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
  Qword = 11,        // REG_QWORD
};

struct Value {
  ValueType type = ValueType::String;
  std::string data;  // the text for the string types, the raw bytes otherwise
};

template <class T>
using Result = tl::expected<T, std::string>;

class Key {
 public:
  // Opens the key, creating it and every missing parent (the system's create-or-open).
  static Result<Key> CreateOrOpen(Hive hive, const std::string& path);
  // Opens an existing key.
  static Result<Key> Open(Hive hive, const std::string& path);

  // Names of the sub-keys, at most `max`, in ascending order without regard to case.
  Result<std::vector<std::string>> SubKeyNames(size_t max = SIZE_MAX) const;
  Result<std::vector<std::string>> ValueNames() const;

  Result<Value> GetValue(const std::string& name) const;
  // A REG_SZ or REG_EXPAND_SZ value as stored (no expansion); another type is an error.
  Result<std::string> GetString(const std::string& name) const;
  Result<uint32_t> GetDword(const std::string& name) const;

  tl::expected<void, std::string> SetValue(const std::string& name, const Value& value);
  tl::expected<void, std::string> SetString(const std::string& name, const std::string& text);
  tl::expected<void, std::string> SetDword(const std::string& name, uint32_t v);
  tl::expected<void, std::string> DeleteValue(const std::string& name);

  // Removes a sub-key with everything below it.
  tl::expected<void, std::string> DeleteSubKey(const std::string& name);

  const std::string& folder() const { return folder_; }

 private:
  explicit Key(std::string folder, Hive hive) : folder_(std::move(folder)), hive_(hive) {}
  std::string folder_;
  Hive hive_;
};

// The folder of a hive; SetHiveFolder overrides it (tests, demo), an empty path restores it.
std::string HiveFolder(Hive hive);
void SetHiveFolder(Hive hive, const std::string& folder);

}  // namespace platform::registry
