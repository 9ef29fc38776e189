/* A library that takes its time to load: its constructor sleeps SLOW_SKF_DELAY_MS
 * milliseconds. It exports no SKF function; tests load it as a driver to see a slow
 * vendor library in the load record. */
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void slow_load(void) {
  const char* ms = getenv("SLOW_SKF_DELAY_MS");
  if (ms) usleep((useconds_t)atoi(ms) * 1000u);
}
