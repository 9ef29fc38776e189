#pragma once
// The one environment of a kind that the process has installed: the free functions that
// keep the system's names reach it, start-up installs its own, a test one of each case. It
// starts as a default one and is never freed: threads that outlive main may still read it.

#include <memory>
#include <mutex>

namespace mw::common {

template <class T>
class Installed {
 public:
  static std::shared_ptr<T> Current() {
    Slot& s = Get();
    std::lock_guard lock(s.mu);
    return s.value;
  }
  // Installs value (none: a new default one) and answers the one it replaces.
  static std::shared_ptr<T> Install(std::shared_ptr<T> value) {
    if (!value) value = std::make_shared<T>();
    Slot& s = Get();
    std::lock_guard lock(s.mu);
    s.value.swap(value);
    return value;
  }

 private:
  struct Slot {
    std::mutex mu;
    std::shared_ptr<T> value = std::make_shared<T>();  // guarded by mu
  };
  static Slot& Get() {
    static Slot* s = new Slot();
    return *s;
  }
};

}  // namespace mw::common
