#pragma once
// The six exports of every host plug-in, as a host declares them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's event receiver: its context text, 0, the event message.
typedef void (*KLWSCallback)(const char* context, int32_t zero, const char* message);

typedef struct HostCallbackInfo {
  KLWSCallback callback;  // null: the host wants no events
  const char* context;    // handed back with every event; may be null
} HostCallbackInfo;

int32_t KLWSInitialize(const HostCallbackInfo* info);
// Answers the request "code|name|data" with a reply of the same shape in *reply, which the
// host gives back through KLWSFreeMemory.
int32_t KLWSHandleMsg(void* opaque, const char* request, char** reply);
void KLWSFreeMemory(void* reply);
void KLWSFinalize(void);
void* KLWSCreateObject(void);
void* KLWSDestroyObject(void);

#ifdef __cplusplus
}
#endif
