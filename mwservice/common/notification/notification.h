#pragma once
// What a desktop notification is made of, and the notifications by name that the
// signing-terminal client shows: only the names that the configuration enables.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mwservice/common/ui/common_dialog.h"

namespace mw::common::notification {

struct TextMessage {
  std::string Message{};
  int32_t Width = 0;  // 0 and 0: the window's own size
  int32_t Height = 0;
};

struct ImageMessage {
  std::string ImageUrl{};
  int32_t Width = 0;  // the picture's display size
  int32_t Height = 0;
  std::string Type{};  // the file extension; empty: taken from the url
};

// A button: its text, the url it opens and what runs when it is pressed (may be empty).
using Action = ui::Action;

enum Priority : int32_t { PriorityLow = 1, PriorityHigh = 2 };
enum Group : int32_t { GroupNotification = 1, GroupMessage = 2 };

struct MessageOption {
  int32_t Priority = PriorityHigh;
  int64_t AliveTime = 0;                  // seconds a message may wait to be shown; 0: no limit
  std::chrono::milliseconds ShowTime{0};  // how long its window stays
  int32_t Group = GroupNotification;
};

class NamedNotification {
 public:
  virtual ~NamedNotification() = default;
  virtual void Message(const std::string& name, const std::string& title,
                       const std::string& text) = 0;
  virtual void MessageWithActions(const std::string& name, const std::string& title,
                                  const std::string& text, const std::vector<Action>& actions) = 0;
};

// The process-wide named notifications; none until the configuration enables one of the
// terminal's names, and then nothing is shown for them.
std::shared_ptr<NamedNotification> CurrentNamedNotification();
void SetCurrentNamedNotification(std::shared_ptr<NamedNotification> n);

}  // namespace mw::common::notification
