// The P11 plug-in library: the frame's exports over one P11Plugin.
#include "plugins/p11/p11_plugin.h"
#include "plugins/frame/plugin.h"

std::unique_ptr<plugins::frame::Plugin> plugins::frame::MakePlugin() {
  return std::make_unique<plugins::p11::P11Plugin>();
}
