/* The shared SKF header must stay plain C: this file compiles it as C in every build. */
#include "base/skf/skf_api.h"

ULONG softskf_header_check_devinfo_size(void) { return (ULONG)sizeof(DEVINFO); }
