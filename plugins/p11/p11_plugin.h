#pragma once
// The P11 plug-in's object: the control binding and what the dispatcher keeps between calls.

#include <string>

#include "plugins/frame/plugin.h"
#include "plugins/p11/p11_control.h"

namespace plugins::p11 {

class P11Plugin final : public frame::Plugin {
 public:
  std::string Dispatch(const std::string& name, const std::string& data) override;
  bool RegisterCallback(const char* context, KLWSCallback callback) override;

  P11Control binding;
  std::string pendingSignData;  // the accumulated pieces of a chunked UnUISign
};

}  // namespace plugins::p11
