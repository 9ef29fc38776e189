#include "guardian/guardian.h"

int main() { return klws::RunGuardian(klws::kGuardianLimits); }
