#pragma once
// A bounded byte queue between one writer thread and one reader thread: a ring of a fixed
// size, such as a streamed request body between the thread that makes it and the HTTP
// client that sends it. Either side may close it, which ends the other's waits.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::common {

class BytePipe {
 public:
  // How long Read waits for bytes at a time: short enough that the HTTP client looks at the
  // server's side (an early answer, a close) often while the writer is slow.
  static constexpr std::chrono::milliseconds kReadSlice{50};

  explicit BytePipe(size_t capacity, std::chrono::milliseconds readSlice = kReadSlice);
  BytePipe(const BytePipe&) = delete;
  BytePipe& operator=(const BytePipe&) = delete;

  size_t Capacity() const { return ring_.size(); }

  // Waits for room; false once the pipe is closed.
  bool Write(std::string_view data);
  // Reads up to max bytes of the file straight into the pipe, once there is room: what
  // read() gave (0 at the file's end, -1 with errno set), nothing once the pipe is closed
  // (before or during the read).
  std::optional<ssize_t> ReadFrom(int fd, size_t max);
  // The same with a reader of our own: read(buf, size) gives a count (0 at the end) or an
  // error; nothing once the pipe is closed.
  template <class Reader>
  std::optional<Result<size_t>> FillFrom(Reader&& read, size_t max);

  // No more bytes: the reader gets 0 once it has taken what is there.
  void End();
  void Close();
  // What is there (up to size), 0 at the end, kBodyNotReady (http_client.h) when nothing
  // came in the read slice, an error once closed.
  Result<size_t> Read(char* out, size_t size);

 private:
  struct Span {
    char* at;
    size_t size;
  };
  // Waits for room: where the next bytes go and how many of them (up to max) fit there in
  // one run; nothing once the pipe is closed.
  std::optional<Span> Room(std::unique_lock<std::mutex>& lk, size_t max);
  void Filled(size_t n);

  std::chrono::milliseconds readSlice_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> ring_;
  size_t head_ = 0;  // the first byte not yet read
  size_t used_ = 0;  // bytes from head_ on, round the end of the ring
  bool ended_ = false;
  bool closed_ = false;
};

template <class Reader>
std::optional<Result<size_t>> BytePipe::FillFrom(Reader&& read, size_t max) {
  std::unique_lock lk(mu_);
  auto room = Room(lk, max);
  if (!room) return std::nullopt;
  // The room stays the writer's alone until it is filled in: the reader goes on taking what
  // is there meanwhile.
  lk.unlock();
  Result<size_t> n = read(room->at, room->size);
  if (n && *n > room->size) return Result<size_t>(Fail("a reader gave more bytes than asked for"));
  if (n && *n > 0) {
    lk.lock();
    if (closed_) return std::nullopt;
    Filled(*n);
  }
  return n;
}

}  // namespace mw::common
