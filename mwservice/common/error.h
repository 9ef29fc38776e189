#pragma once
// The service's names of the error value of the base library (base/error.h).

#include "base/error.h"

namespace mw {

using base::Error;
using base::ErrorKind;
using base::Fail;
using base::Result;
using base::Status;

}  // namespace mw
