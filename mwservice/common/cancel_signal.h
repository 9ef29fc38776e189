#pragma once
// The end of the page a call serves. The web layer gives each page's call the signal of its
// connection, set once when that connection closes, so that a dialog shown for the call ends
// with the page instead of asking a person for an answer nobody receives. The service's own
// work (notifications, the management flows) runs without a signal, and its dialogs stay.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace mw::common {

// What a call answers when its dialog is cancelled: by the person, or because the page that
// asked for it has gone.
inline constexpr const char* kCancelled = "取消操作";

class CancelSignal {
 public:
  using Handler = std::function<void()>;

  // Runs handler once when the signal is set, on the thread that sets it; at once, on this
  // thread, when it is set already. The id removes it again.
  uint64_t OnCancel(Handler handler);
  // After Remove the handler does not start; one that runs already may still be running.
  void Remove(uint64_t id);
  // Sets the signal (once) and runs the handlers.
  void Cancel();
  bool Cancelled() const;

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, Handler> handlers_;
};

// The signal of the call that runs on this thread; none for the service's own work.
std::shared_ptr<CancelSignal> CurrentCancel();

// Makes signal the current one for the scope (none: the scope runs without one).
class ScopedCancel {
 public:
  explicit ScopedCancel(std::shared_ptr<CancelSignal> signal);
  ~ScopedCancel();
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  std::shared_ptr<CancelSignal> previous_;
};

// A handler on a signal for the length of a scope; none: nothing is registered.
class CancelHook {
 public:
  CancelHook(std::shared_ptr<CancelSignal> signal, CancelSignal::Handler handler);
  ~CancelHook();
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  std::shared_ptr<CancelSignal> signal_;
  uint64_t id_ = 0;
};

}  // namespace mw::common
