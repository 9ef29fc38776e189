#include "plugins/p11/p11_plugin.h"

#include <json/json.h>

#include "plugins/frame/reply.h"
#include "plugins/p11/text.h"

namespace p11 {

std::string P11Plugin::Dispatch(const std::string& /*name*/, const std::string& /*data*/) {
  // No method is served yet: every name is unknown.
  Json::Value reply(Json::objectValue);
  reply["ret"] = -1;
  reply["msg"] = BstrToUtf8(u"消息错误");
  return plugins::WriteReply(reply);
}

bool P11Plugin::RegisterCallback(const char* context, KLWSCallback callback) {
  return binding.RegisterCallback(context, callback) == 0;
}

}  // namespace p11

std::unique_ptr<plugins::Plugin> plugins::MakePlugin() {
  return std::make_unique<p11::P11Plugin>();
}
