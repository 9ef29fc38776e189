// The terminal plug-in library: the frame's exports over one Pmr3Plugin.
#include "plugins/frame/plugin.h"
#include "plugins/pmr3/pmr3_plugin.h"

std::unique_ptr<plugins::frame::Plugin> plugins::frame::MakePlugin() {
  return std::make_unique<plugins::pmr3::Pmr3Plugin>();
}
