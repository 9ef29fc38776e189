#pragma once
// The SKF types and prototypes live in the base library; the service's callers keep this path.
#include "base/skf/skf_api.h"
