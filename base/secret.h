#pragma once
// A PIN or password held in memory: its bytes are wiped when the holder lets it go, so a
// PIN does not linger in freed memory after the dialog, the call or the key call that
// needed it. The service's request records hold their secret members as Secret (the JSON
// reader fills it), the PKCS#11 module its PINs.

#include <string.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Overwrites n bytes at p in a way the compiler does not drop as a dead store.
inline void Wipe(void* p, size_t n) noexcept {
  if (n > 0) explicit_bzero(p, n);
}

// Wipes a plain buffer that held a secret (a decoded request, a response file's bytes).
inline void WipeString(std::string& s) noexcept {
  Wipe(s.data(), s.capacity());
  s.clear();
}

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view s) : s_(s) {}
  // Takes the text over; what a short text left in the caller's buffer is wiped.
  explicit Secret(std::string&& s) : s_(std::move(s)) { WipeString(s); }
  Secret(const Secret& o) : s_(o.s_) {}
  Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.Wipe(); }
  Secret& operator=(const Secret& o) {
    if (this != &o) {
      Wipe();
      s_ = o.s_;
    }
    return *this;
  }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      Wipe();
      s_ = std::move(o.s_);
      o.Wipe();
    }
    return *this;
  }
  ~Secret() { Wipe(); }

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  operator std::string_view() const { return s_; }  // NOLINT: read where a PIN text is taken
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }
  bool operator==(const Secret& o) const { return s_ == o.s_; }
  bool operator==(std::string_view o) const { return s_ == o; }

  // Overwrites every byte the text's buffer holds, short-string buffer included.
  void Wipe() noexcept { WipeString(s_); }

 private:
  std::string s_;
};

}  // namespace base
