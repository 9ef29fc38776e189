#pragma once
// What the link tests share: the Python builders of the wire forms, a private folder, and
// reading files back.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/support/eventually.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"

namespace sdk::test {

// The values of Python expressions (bytes) with struct imported, the independent check of the
// wire forms, all from one run of Python (a start of it is slow on a busy machine).
inline std::vector<std::string> PythonBytesList(const std::vector<std::string>& exprs) {
  std::string program = "import struct, sys\n";
  for (const auto& e : exprs) program += "sys.stdout.write((" + e + ").hex() + \"\\n\")\n";
  auto [status, out] = mw::testing::support::Shell("python3 -c '" + program + "'");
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

// The Python expression of the reports of an order frame whose payload is the Python bytes
// expression p, built from the layout: 0xA4, 0x11, length (>I), check (type XOR the length bytes),
// 0xB5, payload, cut into 512-byte bodies behind a report id 0, the last padded with zeros.
inline std::string PythonFrameReports(const std::string& p) {
  return R"((lambda p: (lambda f: b"".join(b"\x00" + f[i:i + 512].ljust(512, b"\x00") for i in range(0, len(f), 512)))(struct.pack(">BBIBB", 0xA4, 0x11, len(p), __import__("functools").reduce(lambda a, b: a ^ b, len(p).to_bytes(4, "big"), 0x11), 0xB5) + p))()" +
         p + ")";
}

// That of the raw report bodies of a file: 512 bytes each behind a report id 0, the last padded.
inline std::string PythonFileReports(const std::string& p) {
  return R"((lambda f: b"".join(b"\x00" + f[i:i + 512].ljust(512, b"\x00") for i in range(0, len(f), 512)))()" +
         p + ")";
}

inline std::string PrivateDir(const std::string& prefix) {
  std::string dir = mw::testing::support::MakeTestDir(prefix);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// A private folder inside a folder of the test's own, which a "../x" would reach.
inline std::string PrivateWorkDir(const std::string& prefix) {
  std::string dir = PrivateDir(prefix) + "/work";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// bytes(range(256)) repeated and cut to n, the same bytes in C++ and Python.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}
inline std::string PythonPattern(size_t n) {
  return "(bytes(range(256)) * " + std::to_string(n / 256 + 1) + ")[:" + std::to_string(n) + "]";
}

}  // namespace sdk::test
