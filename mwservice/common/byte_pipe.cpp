#include "mwservice/common/byte_pipe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mwservice/common/http_client.h"

namespace mw::common {

BytePipe::BytePipe(size_t capacity, std::chrono::milliseconds readSlice)
    : readSlice_(readSlice), ring_(std::max<size_t>(capacity, 1)) {}

bool BytePipe::Write(std::string_view data) {
  std::unique_lock lk(mu_);
  while (!data.empty()) {
    auto room = Room(lk, data.size());
    if (!room) return false;
    std::memcpy(room->at, data.data(), room->size);
    data.remove_prefix(room->size);
    Filled(room->size);
  }
  return true;
}

std::optional<ssize_t> BytePipe::ReadFrom(int fd, size_t max) {
  std::unique_lock lk(mu_);
  auto room = Room(lk, max);
  if (!room) return std::nullopt;
  lk.unlock();
  ssize_t n;
  do {
    n = ::read(fd, room->at, room->size);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    lk.lock();
    if (closed_) return std::nullopt;
    Filled(static_cast<size_t>(n));
  }
  return n;
}

void BytePipe::End() {
  std::lock_guard lk(mu_);
  ended_ = true;
  cv_.notify_all();
}

void BytePipe::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

Result<size_t> BytePipe::Read(char* out, size_t size) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, readSlice_, [&] { return closed_ || ended_ || used_ > 0; })) {
    return kBodyNotReady;
  }
  if (closed_) return Fail("the request body was abandoned");
  size_t n = 0;
  while (n < size && used_ > 0) {
    size_t k = std::min({size - n, used_, ring_.size() - head_});
    std::memcpy(out + n, ring_.data() + head_, k);
    head_ = (head_ + k) % ring_.size();
    used_ -= k;
    n += k;
  }
  cv_.notify_all();
  return n;
}

std::optional<BytePipe::Span> BytePipe::Room(std::unique_lock<std::mutex>& lk, size_t max) {
  cv_.wait(lk, [&] { return closed_ || used_ < ring_.size(); });
  if (closed_) return std::nullopt;
  const size_t tail = (head_ + used_) % ring_.size();
  return Span{ring_.data() + tail, std::min({max, ring_.size() - used_, ring_.size() - tail})};
}

void BytePipe::Filled(size_t n) {
  used_ += n;
  cv_.notify_all();
}

}  // namespace mw::common
