#include "mwservice/ws/handler/environment.h"

namespace mw::ws::handler {

Result<ReadBudget::Share> ReadBudget::Take(uint64_t bytes) {
  uint64_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) {
      return Fail("同时读取的文件太大");  // a plain error, as every bound on what is read whole
    }
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return Share(shared_from_this(), bytes);
}

int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace mw::ws::handler
