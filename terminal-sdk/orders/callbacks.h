#pragma once
// The callers' callbacks: plain C functions without a context pointer, each kept in one of the
// device's sixteen slots until an export fills the slot again or a reply clears it.

#include <array>
#include <atomic>
#include <cstdint>

namespace sdk {

// One pen point: x, y, pressure and flag.
struct PointRecord {
  int32_t x;
  int32_t y;
  int32_t pressure;
  int32_t flag;
};

extern "C" {
typedef void (*CodeCallback)(int result);
typedef void (*ResultCallback)(int result, const char* text);
typedef void (*FlaggedResultCallback)(int result, int flag, const char* text);
typedef void (*PointCallback)(PointRecord* point);
}

enum CallbackSlot : int {
  kSignNameSlot = 0,       // CodeCallback
  kPointSlot = 1,          // PointCallback
  kSignCopySlot = 2,       // ResultCallback
  kFingerprintSlot = 3,    // FlaggedResultCallback
  kFrameSlot = 4,          // CodeCallback
  kReadIdSlot = 5,         // ResultCallback
  kLiveDetectionSlot = 6,  // FlaggedResultCallback
  kPdfConfirmSlot = 7,     // ResultCallback
  kFaceSlot = 8,           // ResultCallback
  kKeyboardSlot = 10,      // ResultCallback
  kQrCodeSlot = 11,        // ResultCallback
  kAppraiseSlot = 12,      // ResultCallback
  kClickPosSignSlot = 13,  // ResultCallback
  kStartSignSlot = 14,     // ResultCallback
  kFaceInstallSlot = 15,   // ResultCallback
};

using CallbackSlots = std::array<std::atomic<void*>, 16>;

// One pointer-sized store; the receive thread reads the slot when a reply comes.
template <class F>
void StoreCallback(CallbackSlots& table, CallbackSlot slot, F callback) {
  table[slot].store(reinterpret_cast<void*>(callback));
}

template <class F>
F LoadCallback(const CallbackSlots& table, CallbackSlot slot) {
  return reinterpret_cast<F>(table[slot].load());
}

// Empties the slot and gives what it held: taken before the call, so that an order the
// callback itself places keeps the callback it registers.
template <class F>
F TakeCallback(CallbackSlots& table, CallbackSlot slot) {
  return reinterpret_cast<F>(table[slot].exchange(nullptr));
}

}  // namespace sdk
