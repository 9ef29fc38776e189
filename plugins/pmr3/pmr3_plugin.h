#pragma once
// The terminal plug-in's object: the terminal control, kept from its first creation, and the
// chunks of a chunked transfer still under way.

#include <string>
#include <vector>

#include "plugins/frame/control.h"
#include "plugins/frame/plugin.h"

namespace plugins::pmr3 {

class Pmr3Plugin final : public frame::Plugin {
 public:
  // Tries to create the control at once; a failure leaves it to every later method.
  Pmr3Plugin();
  std::string Dispatch(const std::string& name, const std::string& data) override;

  // Creates the control when there is none yet; whether there is one.
  bool EnsureControl();

  frame::ObjectPtr control;
  std::string errorText;             // every answer while there is no control
  std::vector<std::string> packets;  // the chunks received so far
};

}  // namespace plugins::pmr3
