#pragma once
// Bytes that Python builds, the independent check of the SDK's wire forms: the values of
// Python expressions (bytes) with struct imported, all from one run of Python (a start of it
// is slow on a busy machine).

#include <string>
#include <vector>

#include "testing/support/shell.h"

namespace sdkterminal {

inline std::vector<std::string> PythonBytesList(const std::vector<std::string>& exprs) {
  std::string program = "import struct, sys\n";
  for (const auto& e : exprs) program += "sys.stdout.write((" + e + ").hex() + \"\\n\")\n";
  auto [status, out] = testing_support::Shell("python3 -c '" + program + "'");
  if (status != 0) return std::vector<std::string>(exprs.size(), "python failed: " + out);
  std::vector<std::string> values;
  std::string bytes;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      values.push_back(bytes);
      bytes.clear();
    } else if (i + 1 < out.size()) {
      bytes.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  values.resize(exprs.size());
  return values;
}

inline std::string PythonBytes(const std::string& expr) { return PythonBytesList({expr})[0]; }

}  // namespace sdkterminal
