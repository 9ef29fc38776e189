#pragma once
// What a plug-in gives the frame of exports (exports.cpp): its one object per loaded library,
// made on the first call by MakePlugin, which each plug-in defines, and destroyed when the
// library is unloaded.

#include <memory>
#include <string>

#include "plugins/frame/klws.h"

namespace plugins::frame {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The reply JSON for a request; may throw.
  virtual std::string Dispatch(const std::string& name, const std::string& data) = 0;
  // Takes the host's callback for events (the context copied; null kept as ""); false when
  // the plug-in cannot deliver events. Plug-ins without events take it and do nothing.
  virtual bool RegisterCallback(const char* context, KLWSCallback callback) {
    (void)context;
    (void)callback;
    return true;
  }
};

// Defined by each plug-in; may throw.
std::unique_ptr<Plugin> MakePlugin();

// The reply JSON when a dispatch throws.
inline constexpr const char* kUnknownErrorReply = R"({"ret":-1,"msg":"unknown error!"})";

}  // namespace plugins::frame
