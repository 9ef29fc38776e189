#pragma once
// Bytes that Python builds, the independent check of the SDK's wire forms: the value of a
// Python expression (bytes) with struct imported.

#include <string>

#include "testing/support/shell.h"

namespace sdkterminal {

inline std::string PythonBytes(const std::string& expr) {
  auto [status, out] = testing_support::Shell("python3 -c 'import struct, sys; sys.stdout.write((" +
                                              expr + ").hex())'");
  if (status != 0) return "python failed: " + out;
  std::string bytes;
  for (size_t i = 0; i + 1 < out.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace sdkterminal
