// The dialog host program: one dialog per run (see host.h).
#include "dialoghost/branding.h"
#include "dialoghost/host.h"

int main(int argc, char** argv) {
  dialoghost::SetBrandingLine(QString::fromUtf8(DIALOGHOST_BRANDING));
  return dialoghost::RunHost(argc, argv);
}
