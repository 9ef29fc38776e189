#pragma once
// Named mutexes shared between processes: a lock file "<name>.lock" in the user's private
// folder "zavro-mutex" (NamedMutexFolder), held with flock. The system drops a process's
// locks when it ends, so a dead owner releases its mutex as an abandoned one is released.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// The folder of the lock files: PrivateFolder("zavro-mutex").
tl::expected<std::string, std::string> NamedMutexFolder();

// One open lock file. Locks are per object: two objects of one name exclude each other even
// inside one process.
class NamedMutex {
 public:
  // Opens the lock file of the name, creating it when missing; takes no lock. A name is one
  // path element: empty names, ".", ".." and names with "/" are refused.
  static tl::expected<NamedMutex, std::string> Open(std::string_view name);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();  // closing drops the lock

  // Takes the lock exclusively if nobody holds it; false when another holder has it.
  tl::expected<bool, std::string> TryLock();
  void Unlock();

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether some process holds the named mutex now (probed with a shared lock that is dropped
// at once).
tl::expected<bool, std::string> NamedMutexHeld(std::string_view name);

// When the named mutex is held, waits until its holder releases it or ends; whether it was
// held. The wait holds nothing afterwards: the lock taken to wait is dropped at once, so a
// new holder is never kept out.
tl::expected<bool, std::string> WaitNamedMutexReleased(std::string_view name);

}  // namespace platform
