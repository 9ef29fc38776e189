#pragma once
// The enrol dialogs the host holds by handle, and the current one: the dialog the terminal's
// callbacks act on. A callback takes a share of the current dialog and lets go of the lock
// before it acts, so that what it calls in the host may release or establish a context; a
// released dialog goes when the last callback that uses it has returned.
#include <map>
#include <memory>
#include <mutex>

namespace enrol {

template <class Dialog>
class DialogOwner {
 public:
  // Holds the dialog for the host and makes it the current one; its handle.
  Dialog* Adopt(std::unique_ptr<Dialog> dialog) {
    std::shared_ptr<Dialog> shared(std::move(dialog));
    Dialog* handle = shared.get();
    std::lock_guard lock(mu_);
    current_ = shared;
    held_[handle] = std::move(shared);
    return handle;
  }

  // Lets go of the host's hold: the dialog is no longer current, and is destroyed now, or
  // once the callback that uses it returns. A handle not held is ignored.
  void Release(const Dialog* handle) {
    std::shared_ptr<Dialog> gone;
    {
      std::lock_guard lock(mu_);
      auto it = held_.find(const_cast<Dialog*>(handle));
      if (it == held_.end()) return;
      gone = std::move(it->second);
      held_.erase(it);
      if (current_.lock() == gone) current_.reset();
    }
    // Destroyed outside the lock: its teardown calls the terminal.
  }

  // The dialog the callbacks act on, kept alive while the share is held; null when none.
  std::shared_ptr<Dialog> Current() {
    std::lock_guard lock(mu_);
    return current_.lock();
  }

  // Whether the host still holds the dialog: a released one calls nothing more in the host.
  bool Holds(const Dialog* handle) {
    std::lock_guard lock(mu_);
    return held_.count(const_cast<Dialog*>(handle)) != 0;
  }

 private:
  std::mutex mu_;
  std::map<Dialog*, std::shared_ptr<Dialog>> held_;
  std::weak_ptr<Dialog> current_;
};

}  // namespace enrol
