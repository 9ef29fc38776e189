#pragma once
// One vendor SKF library as the module lists it: the shared binding (opened by its full path
// with local symbols, exports resolved by name) and what the registry says of it.

#include <cstdint>
#include <string>

#include "base/skf/library.h"
#include "base/skf/skf_api.h"

namespace p11::skf {

using enum base::skf::Export;

class SkfLibrary : public base::skf::Library {
 public:
  // Opens the file; loaded() tells whether it worked.
  explicit SkfLibrary(const std::string& file) : Library(file.c_str()), path(file) {}

  std::string path;
  std::string name;  // display name
  std::string csp;
  uint32_t authAlg = 0;
};

}  // namespace p11::skf
