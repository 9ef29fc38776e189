#pragma once
// What the enrol host and the adapters share: the context record, the statuses and the
// window messages.
#include <cstdint>

namespace enrol {

// The host's context record: eight pointer-wide fields in this order.
struct EnrollContext {
  void* handle;           // the enrol dialog; null until established and after release
  void* host_window;      // parent of the dialog, receiver of the messages
  void* placement_window; // the rectangle the dialog covers
  void* dialog_window;    // the dialog's own window
  void* status_window;    // shows the instruction when a capture starts
  void* reserved1;
  void* reserved2;
  void* buffer;           // released by KLReleaseEnrollContext when not null
};
static_assert(sizeof(EnrollContext) == 8 * sizeof(void*));

enum Status : int32_t {
  kOk = 0,
  kNullRecord = 3,
  kNoHandle = 7,
  kNullOutput = 8,
  kNoData = -1,
};

// Statuses the terminal SDK answers that the adapters act on.
constexpr int kSdkAbsent = -3;
constexpr int kSdkCancelled = -9;

// Window messages.
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmSampleReady = 0x0468;  // fingerprint sample kept (sent)
constexpr uint32_t kWmSampleError = 0x0469;  // fingerprint capture failed
constexpr uint32_t kWmImageReady = 0x046B;
constexpr uint32_t kWmCancelled = 0x046E;
constexpr uint32_t kWmConfirm = 0x046F;
constexpr uint32_t kWmPoint = 0x07EC;

}  // namespace enrol
