// What the tests read back from an OES test plug-in.
#include "testing/plugins/script.h"

mw_test_plugin::Seen& mw_test_plugin::Stats() {
  static Seen s;
  return s;
}

extern "C" {

// Sessions opened and closed, and the last online argument of a Verify call (-1 before one).
void MWTEST_Stats(int32_t* opened, int32_t* closed, int32_t* online) {
  *opened = mw_test_plugin::Stats().opened;
  *closed = mw_test_plugin::Stats().closed;
  *online = mw_test_plugin::Stats().online;
}

// The length cell that the filling call of an output found on entry (-1: never filled).
int32_t MWTEST_Offered(const char* key) {
  const Json::Value& v = mw_test_plugin::Stats().offered;
  return v.isMember(key) ? v[key].asInt() : -1;
}

}  // extern "C"
