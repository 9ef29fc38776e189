#pragma once
// Work whose exception must not leave its thread or pass through a C library's callback.
#include <exception>
#include <new>

#include "mwservice/common/error.h"

namespace mw::common {

// f's result, or an exception of f as the error ("out of memory" for an allocation that
// failed, else the exception's text). f answers a Result or Status.
template <class F>
auto Guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace mw::common
