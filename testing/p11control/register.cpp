#include <dlfcn.h>

#include <sstream>

#include "platform/registry.h"
#include "plugins/p11/p11_interfaces.h"
#include "testing/p11control/p11control.h"

namespace mw::testing::p11control {

namespace reg = platform::registry;

bool RegisterTestControl(const std::string& libraryPath) {
  auto key = reg::Key::CreateOrOpen(
      reg::Hive::CurrentUser,
      std::string("SOFTWARE\\Classes\\CLSID\\") + plugins::p11::kControlClsid + "\\InprocServer32");
  return key && key->SetString("", libraryPath);
}

bool UnregisterTestControl() {
  auto key = reg::Key::Open(reg::Hive::CurrentUser, "SOFTWARE\\Classes\\CLSID");
  return key && key->DeleteSubKey(plugins::p11::kControlClsid);
}

namespace {

// An export of the test control, once something has loaded it.
void* ControlExport(const std::string& libraryPath, const char* name) {
  void* lib = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  void* f = ::dlsym(lib, name);
  ::dlclose(lib);
  return f;
}

}  // namespace

std::string CallLog(const std::string& libraryPath) {
  auto log = reinterpret_cast<CallLogFn>(ControlExport(libraryPath, "MWTEST_P11CallLog"));
  return log ? log() : "";
}

void ResetControl(const std::string& libraryPath) {
  if (auto reset = reinterpret_cast<ResetFn>(ControlExport(libraryPath, "MWTEST_P11Reset"))) {
    reset();
  }
}

std::string MissingCall(const std::string& log, const std::vector<std::string>& calls) {
  std::istringstream in(log);
  std::string line;
  auto want = calls.begin();
  while (want != calls.end() && std::getline(in, line)) {
    if (line == *want) ++want;
  }
  return want == calls.end() ? std::string() : *want;
}

}  // namespace mw::testing::p11control
