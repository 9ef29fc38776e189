#pragma once
// The system's error value, for the service and every program beside it. Errors travel as
// values (Result<T>), never as exceptions across module boundaries.
//
// Three kinds exist because the web layer answers them differently: a program error
// (MError) goes out with its own code, every other error with -1 and its text.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace base {

enum class ErrorKind : uint8_t {
  Text,     // a plain message
  Program,  // an MError: code and Chinese message
  Skf,      // an SKF return code with its text
};

struct Error {
  ErrorKind kind = ErrorKind::Text;
  uint32_t code = 0;
  std::string message;

  Error() = default;
  Error(ErrorKind k, uint32_t c, std::string m) : kind(k), code(c), message(std::move(m)) {}

  static Error Text(std::string m) { return Error(ErrorKind::Text, 0, std::move(m)); }
  static Error Program(uint32_t c, std::string m) {
    return Error(ErrorKind::Program, c, std::move(m));
  }

  bool IsProgram() const { return kind == ErrorKind::Program; }
  // The text the error reads as.
  const std::string& What() const { return message; }

  // Program and SKF errors compare by kind and code; plain errors by text.
  bool operator==(const Error& o) const {
    if (kind != o.kind) return false;
    return kind == ErrorKind::Text ? message == o.message : code == o.code;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message; }

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message) {
  return tl::unexpected(Error::Text(std::move(message)));
}
inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected(std::move(e)); }

// Passing an error on, in a function that returns a Result or a Status:
//
//   MW_TRY(Check(x));                      // a Status or Result that failed is returned
//   MW_TRY_ASSIGN(auto&& der, Decode(t));  // else der names the Result's value
//
// The error is returned as it is: its kind, code and text do not change. With auto&& the
// value stays where the Result holds it, so wiping der wipes those bytes; auto moves it out.
#define MW_TRY(...)                                                        \
  do {                                                                     \
    if (auto&& mw_try_ = (__VA_ARGS__); !mw_try_)                          \
      return ::base::Fail(std::forward<decltype(mw_try_)>(mw_try_).error()); \
  } while (false)
#define MW_TRY_ASSIGN(lhs, ...) MW_TRY_ASSIGN_(MW_TRY_NAME_(__LINE__), lhs, __VA_ARGS__)
#define MW_TRY_NAME_(line) MW_TRY_CAT_(mw_try_, line)
#define MW_TRY_CAT_(a, b) a##b
#define MW_TRY_ASSIGN_(tmp, lhs, ...)                  \
  auto tmp = (__VA_ARGS__);                            \
  if (!tmp) return ::base::Fail(std::move(tmp).error()); \
  lhs = *std::move(tmp)

}  // namespace base
