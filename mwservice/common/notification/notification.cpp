#include "mwservice/common/notification/notification.h"

#include <mutex>

namespace mw::common::notification {
namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<NamedNotification>& Slot() {
  static auto* s = new std::shared_ptr<NamedNotification>();
  return *s;
}

}  // namespace

std::shared_ptr<NamedNotification> CurrentNamedNotification() {
  std::lock_guard lock(Mu());
  return Slot();
}

void SetCurrentNamedNotification(std::shared_ptr<NamedNotification> n) {
  std::lock_guard lock(Mu());
  Slot() = std::move(n);
}

}  // namespace mw::common::notification
