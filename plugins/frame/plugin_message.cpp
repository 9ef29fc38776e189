#include "plugins/frame/plugin_message.h"

#include <cstdlib>

namespace plugins::frame {

void PluginMessage::Parse() {
  const size_t first = text.find('|');
  code = std::atoi(text.substr(0, first).c_str());
  if (first == std::string::npos) return;
  const size_t second = text.find('|', first + 1);
  name =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) data = text.substr(second + 1);
}

const std::string& PluginMessage::Build() {
  text = std::to_string(code);
  if (!name.empty()) text += "|" + name;
  if (!data.empty()) text += "|" + data;
  return text;
}

std::string EventMessage(const std::string& name, const std::string& data) {
  PluginMessage m(2, name, data);
  return m.Build();
}

}  // namespace plugins::frame
