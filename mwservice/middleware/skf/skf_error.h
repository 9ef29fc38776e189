#pragma once
// The error value of the SKF layer: a library's 32-bit result code (or one of the loader's
// two codes), kept as a number so that callers can react to particular codes, and read
// through one fixed table of messages.

#include <cstdint>
#include <optional>
#include <string>

#include "mwservice/common/error.h"

namespace mw::middleware::skf {

// Codes the service reacts to or produces itself.
inline constexpr uint32_t kSarOk = 0x00000000;
inline constexpr uint32_t kSarFail = 0x0A000001;
inline constexpr uint32_t kSarNotSupportYet = 0x0A000003;
inline constexpr uint32_t kSarInvalidParam = 0x0A000006;
inline constexpr uint32_t kSarBufferTooSmall = 0x0A000020;
inline constexpr uint32_t kSarPinIncorrect = 0x0A000024;
inline constexpr uint32_t kSarPinLocked = 0x0A000025;
inline constexpr uint32_t kSarUserNotLoggedIn = 0x0A00002D;

class SkfError {
 public:
  explicit SkfError(uint32_t code) : num_(code) {}

  // The code widened to 64 bits.
  uint64_t Num() const { return num_; }
  // The message of the code, as users read it.
  std::string Error() const;

  // The project's error value: kind Skf, the code, the message.
  mw::Error ToError() const;
  operator mw::Error() const { return ToError(); }  // NOLINT: an SkfError is an Error

 private:
  uint64_t num_;
};

// The symbolic name of a code ("SAR_PIN_INCORRECT"), empty when the table has no row.
std::string SkfErrorName(uint32_t code);

// The SKF code of an error, when it is one.
std::optional<uint32_t> SkfCode(const mw::Error& e);

// True when the error is the SKF error of that code.
inline bool IsSkfError(const mw::Error& e, uint32_t code) { return SkfCode(e) == code; }

}  // namespace mw::middleware::skf
