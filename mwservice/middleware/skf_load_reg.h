#pragma once
// The section skfLoadReg of the configuration: whether the drivers listed in the registry
// are loaded too, and which of their libraries are left out.

#include <string>
#include <vector>

#include "mwservice/common/json.h"

namespace mw::middleware {

struct SkfLoadWinReg {
  bool Enable = false;
  std::vector<std::string> Excludes;
  MW_JSON(SkfLoadWinReg, MW_FK("enable", Enable), MW_FK("excludes", Excludes))
};

}  // namespace mw::middleware
