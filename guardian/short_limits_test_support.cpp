// The guardian with short limits, for the tests of long runs: a good run is still far longer
// than a quick exit of a sanitized service copy on a busy machine.
#include "guardian/guardian.h"

int main() {
  using std::chrono::milliseconds;
  return klws::RunGuardian({milliseconds(2000), milliseconds(100), 5});
}
