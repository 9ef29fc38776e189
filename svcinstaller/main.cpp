#include "svcinstaller/installer.h"

int main() { return svcinstaller::RunInstaller(); }
