// The P11 plug-in library: the frame's exports over one P11Plugin.
#include "plugins/p11/p11_plugin.h"
#include "plugins/frame/plugin.h"

std::unique_ptr<plugins::Plugin> plugins::MakePlugin() {
  return std::make_unique<p11::P11Plugin>();
}
