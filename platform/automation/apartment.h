#pragma once
// What each thread that uses controls has: its initialisation count, its last error
// description and its message queue, over which a control delivers its events on the thread
// that created it. Control libraries reach them through the Host handed to them, since each
// library carries its own copy of this layer.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/automation/automation.h"

namespace platform::automation {

// S_OK for the thread's first call, S_FALSE for every later one; each is undone by one
// CoUninitialize, and the last of those forgets the thread's error and queue.
HRESULT CoInitialize();
void CoUninitialize();
bool IsInitialized();

// The calling thread's error description, replaced by every call; TakeErrorInfo reads and
// clears it.
void SetErrorInfo(std::u16string description);
std::optional<std::u16string> TakeErrorInfo();

inline constexpr uint32_t WM_QUIT = 0x0012;

struct Message {
  uint32_t id = 0;
  std::function<void()> task;  // what dispatching the message runs
};

class MessageQueue {
 public:
  void Post(Message m);
  void PostQuit() { Post(Message{WM_QUIT, {}}); }
  // Waits for the next message; false for the quit message.
  bool Get(Message* m);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> messages_;
};

void DispatchMessage(const Message& m);

// The calling thread's queue, made on the first call.
std::shared_ptr<MessageQueue> CurrentThreadQueue();
// Gives the calling thread a queue made beforehand (by the thread that started it, so that
// it can post to it at once).
void SetCurrentThreadQueue(std::shared_ptr<MessageQueue> queue);

// The layer's services, as a control library's objects reach them.
class Host {
 public:
  virtual void SetErrorInfo(std::u16string description) = 0;
  virtual std::shared_ptr<MessageQueue> CurrentQueue() = 0;

 protected:
  ~Host() = default;
};

Host& ThisHost();

}  // namespace platform::automation
