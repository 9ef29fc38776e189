#pragma once
// The test P11 control: a control library over the automation layer, driven by the JSON file
// named by MW_TEST_P11CONTROL_SCRIPT, read afresh on every call:
//   {"devices": [{"name": "...", "sn": "...", "valid": true,
//                 "certs": [{"sn": "...", "kind": "sign" | "encrypt"}]}],
//    "fail": {"<operation>": {"hr": -2147467259, "desc": "..."}},   desc absent: no error text
//    "select": {"SelectSignCert": 1}}                                 the index chosen, else 0
// Its exports, for the tests that load it (dlopen with RTLD_NOLOAD):
//   int MWTEST_P11FireEvent(const char* name)  every instance with a callback gets one event,
//                                               posted to the thread that set the callback;
//                                               the number of instances reached
//   int MWTEST_P11LiveObjects()                 objects not yet released
//   int MWTEST_P11Calls(const char* operation)  how often the operation was invoked
// RegisterTestControl enters the library as the P11 control's class in HKEY_CURRENT_USER of
// the registry under MW_REGISTRY_ROOT.

#include <string>

namespace p11control {

using FireEventFn = int (*)(const char*);
using LiveObjectsFn = int (*)();
using CallsFn = int (*)(const char*);

bool RegisterTestControl(const std::string& libraryPath);
bool UnregisterTestControl();

}  // namespace p11control
