#pragma once
// Test support for the notification queues: a clock whose timers fire when the test moves
// it, and a dialog that records each notification window and keeps it open until it is
// closed by the service (CloseNotification) or by the test (the person).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/common/notification/native/timers.h"
#include "testing/scripteddialog/scripted_dialog.h"

namespace mw::common::notification::native::testing {

class FakeTimers : public Timers {
 public:
  std::chrono::system_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::unique_ptr<Timer> After(std::chrono::milliseconds d, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    auto entry = std::make_shared<Entry>();
    entry->due = now_ + d;
    entry->fn = std::move(fn);
    pending_.push_back(entry);
    started_.push_back(d);
    return std::make_unique<Handle>(this, entry);
  }

  // Moves the clock on and runs the timers due by then, on the calling thread.
  void Advance(std::chrono::milliseconds d) {
    std::vector<std::shared_ptr<Entry>> due;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->due <= now_) {
          due.push_back(*it);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& e : due) {
      std::unique_lock run(e->runMu);
      if (!e->cancelled) e->fn();
    }
  }
  // The durations of every timer started so far.
  std::vector<std::chrono::milliseconds> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  struct Entry {
    std::chrono::system_clock::time_point due;
    std::function<void()> fn;
    std::mutex runMu;
    bool cancelled = false;
  };
  struct Handle : Timer {
    Handle(FakeTimers* t, std::shared_ptr<Entry> e) : timers(t), entry(std::move(e)) {}
    ~Handle() override {
      {
        std::lock_guard lock(timers->mu_);
        std::erase(timers->pending_, entry);
      }
      std::lock_guard run(entry->runMu);  // a running timer ends first
      entry->cancelled = true;
    }
    FakeTimers* timers;
    std::shared_ptr<Entry> entry;
  };

  std::mutex mu_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point{} +
                                               std::chrono::hours(24 * 365 * 50) +
                                               std::chrono::milliseconds(100);
  std::vector<std::shared_ptr<Entry>> pending_;
  std::vector<std::chrono::milliseconds> started_;
};

// One notification window as it was asked for.
struct Window {
  std::string Id;
  std::string Title;
  std::string Message;     // text windows
  std::string ImagePath;   // picture windows
  std::string ImageBytes;  // the picture file's content while the window was open
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<ui::Action> Actions;
  bool ClosedByService = false;
};

class WindowRecorder : public mw::testing::scripteddialog::ScriptedDialog {
 public:
  mw::Status ShowNotification(const std::string& id, const std::string& title,
                              const ui::TextNotification& n,
                              const std::vector<ui::Action>& actions) override {
    Window w{id, title, n.Message, "", "", n.Width, n.Height, actions, false};
    return Run(std::move(w));
  }
  mw::Status ShowImageNotification(const std::string& id, const std::string& title,
                                   const ui::ImageNotification& n,
                                   const std::vector<ui::Action>& actions) override {
    Window w{id,           title,         "",      n.ImagePath, ReadFile(n.ImagePath),
             n.ImageWidth, n.ImageHeight, actions, false};
    return Run(std::move(w));
  }
  mw::Status CloseNotification(const std::string& id) override {
    std::lock_guard lock(mu_);
    if (auto it = open_.find(id); it != open_.end()) {
      windows_[it->second].ClosedByService = true;
      open_.erase(it);
      cv_.notify_all();
    }
    return {};
  }

  // Windows end as soon as they are shown (tests that look only at what was shown).
  void SetAutoClose(bool on) {
    std::lock_guard lock(mu_);
    autoClose_ = on;
  }
  // The windows shown so far, forgotten here.
  std::vector<Window> Take() {
    std::lock_guard lock(mu_);
    std::vector<Window> out;
    out.swap(windows_);
    open_.clear();
    return out;
  }
  // The person closes the window open under id; false when there is none.
  bool CloseByPerson(const std::string& id) {
    std::lock_guard lock(mu_);
    if (open_.erase(id) == 0) return false;
    cv_.notify_all();
    return true;
  }
  // Waits until n windows have been shown in all.
  bool WaitShown(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return windows_.size() >= n; });
  }
  // Waits until no window is open under id.
  bool WaitClosed(const std::string& id,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_.count(id) == 0; });
  }
  bool IsOpen(const std::string& id) {
    std::lock_guard lock(mu_);
    return open_.count(id) != 0;
  }
  std::vector<Window> Windows() {
    std::lock_guard lock(mu_);
    return windows_;
  }
  std::vector<std::string> Titles() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& w : windows_) out.push_back(w.Title);
    return out;
  }

 private:
  static std::string ReadFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  mw::Status Run(Window w) {
    std::unique_lock lock(mu_);
    const size_t index = windows_.size();
    const std::string id = w.Id;
    windows_.push_back(std::move(w));
    cv_.notify_all();
    if (autoClose_) return {};
    open_[id] = index;
    cv_.wait(lock, [&] {
      auto it = open_.find(id);
      return it == open_.end() || it->second != index;
    });
    return {};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Window> windows_;
  std::map<std::string, size_t> open_;
  bool autoClose_ = false;
};

}  // namespace mw::common::notification::native::testing
