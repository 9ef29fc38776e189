#pragma once
// What a long operation (a download, a digest of a file, ...) reports to. The operation calls
// OnStart once, OnProgress with a growing amount, then OnEnd, or OnError when it fails; it
// stops at the first error that OnStart, OnProgress or OnEnd returns and returns that error.

#include <cstdint>

#include "mwservice/common/error.h"

namespace mw::common {

class Progress {
 public:
  virtual ~Progress() = default;
  // The work is done; an error means it is to be reported as failed (for example cancelled).
  virtual Status OnEnd() = 0;
  // The operation failed with this error; nothing more will be reported.
  virtual void OnError(const Error& err) = 0;
  // The amount done so far (bytes); an error means stop.
  virtual Status OnProgress(int64_t current) = 0;
  // The work begins with its total amount (-1 when unknown); an error means stop.
  virtual Status OnStart(int64_t total) = 0;
};

}  // namespace mw::common
