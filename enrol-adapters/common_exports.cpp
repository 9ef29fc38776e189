// The exports that both adapters answer alike.
#include <cstdint>

#include "enrol-adapters/adapter_support.h"
#include "enrol-adapters/enroll_interface.h"

using enrol::EnrollContext;

extern "C" {

int32_t KLGetDeviceInfo(EnrollContext* ctx) {
  return !ctx || !ctx->handle ? enrol::kNoHandle : enrol::kOk;
}

int32_t KLVerifyData(void* data) { return data ? enrol::kOk : enrol::kNoHandle; }

int32_t KLFreeMemory(void* buffer) {
  enrol::ReleaseBuffer(buffer);
  return enrol::kOk;
}

// For the host: where the adapter's message boxes go (default: a log line).
void EnrolSetMessageBoxHook(enrol::MessageBoxHook hook) { enrol::SetMessageBoxHook(hook); }

}  // extern "C"
