#include "plugins/frame/reply.h"

#include <memory>
#include <sstream>

namespace plugins::frame {

std::string WriteReply(const Json::Value& reply) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["commentStyle"] = "None";
  // Without it JsonCpp reads the bytes as UTF-8 and writes wrong escapes for GBK text.
  b["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> w(b.newStreamWriter());
  std::ostringstream out;
  w->write(reply, &out);
  out << '\n';
  return out.str();
}

}  // namespace plugins::frame
