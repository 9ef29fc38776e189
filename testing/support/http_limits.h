#pragma once
// One of the HTTP client's bounds set for the object's lifetime, then the ones before again.
#include <cstdint>

#include "mwservice/common/http_client.h"

namespace mw::testing::support {

class ScopedHttpLimit {
 public:
  ScopedHttpLimit(uint64_t common::HttpLimits::*member, uint64_t value)
      : old_(common::CurrentHttpLimits()) {
    common::HttpLimits limits = old_;
    limits.*member = value;
    common::SetHttpLimits(limits);
  }
  ~ScopedHttpLimit() { common::SetHttpLimits(old_); }
  ScopedHttpLimit(const ScopedHttpLimit&) = delete;
  ScopedHttpLimit& operator=(const ScopedHttpLimit&) = delete;

 private:
  common::HttpLimits old_;
};

}  // namespace mw::testing::support
