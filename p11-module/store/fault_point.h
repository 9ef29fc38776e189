#pragma once
// Named points in the store's multi-file updates. A no-op here; the test build of the module
// links its own definition, which ends the process at a chosen point.

namespace p11::store {

void FaultPoint(const char* name);

}  // namespace p11::store
