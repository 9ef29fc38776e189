#include "mwservice/common/notification/factory/factory.h"

#include "mwservice/common/notification/native/native.h"

namespace mw::common::notification::factory {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

Status Show(const std::string& title, const std::string& text, const std::vector<Action>& actions,
            const MessageOption& option) {
  return native::SendTextMessage(title, notification::TextMessage{text, 0, 0}, actions, option);
}

}  // namespace

Status ShowSimpleNotification(const std::string& title, const std::string& text) {
  return Show(title, text, {}, {PriorityHigh, 20, seconds(5), GroupNotification});
}

Status ShowLongShowNotification(const std::string& title, const std::string& text,
                                const std::vector<Action>& actions) {
  return Show(title, text, actions, {PriorityHigh, 20, seconds(10), GroupNotification});
}

Status ShowTextMessageNoClose(const std::string& title, const std::string& text,
                              const std::vector<Action>& actions) {
  return Show(title, text, actions, {PriorityLow, 0, hours(24), GroupMessage});
}

}  // namespace mw::common::notification::factory
