#include "mwservice/ws/handler/environment.h"

namespace mw::handler {

int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace mw::handler
