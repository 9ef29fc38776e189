#include "plugins/p11/p11_plugin.h"

#include "plugins/p11/dispatcher.h"

namespace plugins::p11 {

std::string P11Plugin::Dispatch(const std::string& name, const std::string& data) {
  return p11::Dispatch(*this, name, data);
}

bool P11Plugin::RegisterCallback(const char* context, KLWSCallback callback) {
  return binding.RegisterCallback(context, callback) == 0;
}

}  // namespace plugins::p11
