#pragma once
// The project's error value. Errors travel as values (Result<T>), never as exceptions
// across module boundaries.
//
// Three kinds exist because the web layer answers them differently: a program error
// (MError) goes out with its own code, every other error with -1 and its text.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace mw {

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

}  // namespace mw
