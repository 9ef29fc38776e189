#pragma once
// The service's names of the wiped secret text of the base library (base/secret.h).

#include "base/secret.h"

namespace mw::common {

using base::Secret;
using base::WipeString;

}  // namespace mw::common
