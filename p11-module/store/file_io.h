#pragma once
// Whole-file reads and replacements of the store's files.

#include <optional>
#include <string>
#include <string_view>

#include "p11-module/store/device_record.h"

namespace p11::store {

// Far above any file this module writes; a larger file is not read.
inline constexpr size_t kMaxFileSize = 1 << 20;

// The bytes of a regular file (no link followed) of at most kMaxFileSize bytes.
std::optional<Bytes> ReadWhole(const std::string& path);

// Writes the bytes to a new private file beside the target, "<prefix><n>.tmp" (by default
// "." + name + "."), and renames it over the target.
bool ReplaceFile(const std::string& dir, const std::string& name, const Bytes& data,
                 std::string_view tempPrefix = {});

}  // namespace p11::store
