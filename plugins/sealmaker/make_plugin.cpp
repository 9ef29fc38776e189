// The seal-maker plug-in library: the frame's exports over one SealMakerPlugin.
#include "plugins/frame/plugin.h"
#include "plugins/sealmaker/sealmaker_plugin.h"

std::unique_ptr<plugins::frame::Plugin> plugins::frame::MakePlugin() {
  return std::make_unique<plugins::sealmaker::SealMakerPlugin>();
}
