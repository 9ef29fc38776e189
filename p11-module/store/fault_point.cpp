#include "p11-module/store/fault_point.h"

namespace p11::store {

void FaultPoint(const char*) {}

}  // namespace p11::store
