#pragma once
// Runs a command line built from a test's own paths (OpenSSL's command line as the independent
// check): its exit status and its output, standard error included.

#include <stdio.h>

#include <string>
#include <utility>

namespace mw::testing::support {

inline std::pair<int, std::string> Shell(const std::string& cmd) {
  std::pair<int, std::string> r{-1, {}};
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (f == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.second.append(buf, n);
  r.first = pclose(f);
  return r;
}

}  // namespace mw::testing::support
