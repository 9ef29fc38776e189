#pragma once
// The two notification queues, one per group ("notification", group 1, and "message", group
// 2). Each shows one message at a time through the common dialog, a high one before any low
// one, and ends its window when the message's show time is over. A message that waited
// longer than its alive time is dropped when its turn comes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/notification/native/timers.h"
#include "mwservice/common/notification/notification.h"

namespace mw::common::notification::native {

struct Message {
  std::string Title{};
  std::optional<notification::TextMessage> TextMessage{};
  std::optional<notification::ImageMessage> ImageMessage{};
  std::vector<Action> Actions{};
  MessageOption Option{};
  std::chrono::system_clock::time_point CreateTime{};
};

// Several senders, one receiver. Each priority holds at most 64 messages; a sender waits
// for room. Once closed, senders and the receiver return at once.
class NotificationQueue {
 public:
  static constexpr size_t kCapacity = 64;
  explicit NotificationQueue(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  Status Push(Message m);
  // The next message, a high one first, and whether it was high; none once closed.
  std::optional<std::pair<Message, bool>> Take();
  void Close();

 private:
  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> high_;
  std::deque<Message> low_;
  bool closed_ = false;
};

class NotificationNative {
 public:
  // Starts the serving task of each queue.
  explicit NotificationNative(std::shared_ptr<Timers> timers);
  ~NotificationNative();
  NotificationNative(const NotificationNative&) = delete;
  NotificationNative& operator=(const NotificationNative&) = delete;

  // A message made now and queued.
  Status TextMessage(const std::string& title, const notification::TextMessage& text,
                     const std::vector<Action>& actions, const MessageOption& option);
  // Into the queue of its group and priority.
  Status Push(Message m);
  // Ends the serving tasks and the windows they show; waiting senders fail. Later pushes
  // fail too.
  void Stop();

 private:
  struct Served {
    NotificationQueue queue;
    int32_t group;
    std::thread task;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Served(std::string name, int32_t g) : queue(std::move(name)), group(g) {}
  };

  void RunQueue(Served& s);
  void ShowWindow(const Message& m, int32_t group);

  std::shared_ptr<Timers> timers_;
  Served notificationQueue_{"notification", GroupNotification};
  Served messageQueue_{"message", GroupMessage};
  std::mutex stopMu_;
  bool stopped_ = false;
};

// A local copy of the picture at url, in the private dialog folder; type is the file
// extension (empty: taken from the url). At most 16 MiB.
Result<std::string> downloadImage(const std::string& url, std::string type);

// The process-wide queues: start-up starts them, its end stops them. Messages sent before
// the start or after the stop fail.
void StartNotificationNative(std::shared_ptr<Timers> timers = SystemTimers());
void StopNotificationNative();
// A message made now and queued on the process-wide queues.
Status SendTextMessage(const std::string& title, const notification::TextMessage& text,
                       const std::vector<Action>& actions, const MessageOption& option);

}  // namespace mw::common::notification::native
