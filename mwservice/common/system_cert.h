#pragma once
// The system's trusted root certificates, listed for the debug log.

#include <string>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::common {

// One "CN=%s, O=%s, Ou=%s, C=%s\n" text per certificate of the system bundle; lists of
// values joined by ";".
Result<std::vector<std::string>> GetSystemCert();

}  // namespace mw::common
