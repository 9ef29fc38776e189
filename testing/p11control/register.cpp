#include "platform/registry.h"
#include "plugins/p11/p11_interfaces.h"
#include "testing/p11control/p11control.h"

namespace p11control {

namespace reg = platform::registry;

bool RegisterTestControl(const std::string& libraryPath) {
  auto key =
      reg::Key::CreateOrOpen(reg::Hive::CurrentUser, std::string("SOFTWARE\\Classes\\CLSID\\") +
                                                         p11::kControlClsid + "\\InprocServer32");
  return key && key->SetString("", libraryPath);
}

bool UnregisterTestControl() {
  auto key = reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Classes\\CLSID");
  return key && key->DeleteSubKey(p11::kControlClsid);
}

}  // namespace p11control
