#include "mwservice/main/owners.h"

namespace mw::main {

void Owners::Started(std::string name, std::vector<Part> parts) {
  owners_.push_back({std::move(name), std::move(parts)});
}

void Owners::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto phase :
       {StopPhase::kNoNewWork, StopPhase::kEndWork, StopPhase::kRelease, StopPhase::kForget}) {
    for (auto owner = owners_.rbegin(); owner != owners_.rend(); ++owner) {
      for (auto& [when, part] : owner->parts) {
        if (when == phase && part) part();
      }
    }
  }
}

}  // namespace mw::main
