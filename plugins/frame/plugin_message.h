#pragma once
// One message between the host and a plug-in: a decimal code, a name and a JSON text joined
// by "|"; the data may hold "|" itself.

#include <cstdint>
#include <string>

namespace plugins::frame {

struct PluginMessage {
  int32_t code = 0;  // the host's request code; 1 on every reply, 2 on an event
  std::string name;
  std::string data;
  std::string text;  // the whole message: the input of Parse, the output of Build

  PluginMessage() = default;
  explicit PluginMessage(std::string t) : text(std::move(t)) {}
  PluginMessage(int32_t c, std::string n, std::string d)
      : code(c), name(std::move(n)), data(std::move(d)) {}

  // The code read as atoi reads it from before the first "|", the name up to the second and
  // the data after it; a missing part keeps its earlier value.
  void Parse();
  // The code, then "|" and the name and "|" and the data, each only when not empty.
  const std::string& Build();
};

// The event text for the host's callback: code 2, the name and the data.
std::string EventMessage(const std::string& name, const std::string& data);

}  // namespace plugins::frame
