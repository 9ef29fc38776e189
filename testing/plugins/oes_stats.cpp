// What the tests read back from an OES test plug-in.
#include "testing/plugins/script.h"

mw::testing::plugins::Seen& mw::testing::plugins::Stats() {
  static Seen s;
  return s;
}

extern "C" {

// Sessions opened and closed, and the last online argument of a Verify call (-1 before one).
void MWTEST_Stats(int32_t* opened, int32_t* closed, int32_t* online) {
  *opened = mw::testing::plugins::Stats().opened;
  *closed = mw::testing::plugins::Stats().closed;
  *online = mw::testing::plugins::Stats().online;
}

// The length cell that the filling call of an output found on entry (-1: never filled).
int32_t MWTEST_Offered(const char* key) {
  const Json::Value& v = mw::testing::plugins::Stats().offered;
  return v.isMember(key) ? v[key].asInt() : -1;
}

}  // extern "C"
