/* Loads the library named on the command line and calls three exports by name, as a C caller
 * that has only the header does. No terminal is plugged in. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "KEL_Unit10_Server_SDK.h"

typedef int (*NoArgs)(void);
typedef int (*Buffer)(char*);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* sdk = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!sdk) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  NoArgs brk = (NoArgs)dlsym(sdk, "BreakConnectingDevice");
  NoArgs online = (NoArgs)dlsym(sdk, "WYQ_DeviceOnline");
  Buffer dllVer = (Buffer)dlsym(sdk, "WYQ_GetDLLVer");
  if (!brk || !online || !dllVer) return 1;
  char version[UNIT10_DLLVER_BUFFER];
  memset(version, 'x', sizeof version);
  int failures = 0;
  failures += brk() != -1;   /* no device object yet */
  failures += online() != -3; /* nothing plugged in */
  failures += dllVer(version) != 0 || strlen(version) != 19;
  failures += dllVer(NULL) != -1;
  printf("version %s, %d failures\n", version, failures);
  dlclose(sdk);
  return failures ? 1 : 0;
}
