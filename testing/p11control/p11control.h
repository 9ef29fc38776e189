#pragma once
// The test P11 control: a control library over the automation layer, driven by the JSON file
// named by MW_TEST_P11CONTROL_SCRIPT, read afresh on every call:
//   {"devices": [{"name": "...", "sn": "...", "valid": true,
//                 "certs": [{"sn": "...", "kind": "sign" | "encrypt", "b64": "...",
//                            "subject": ["CN", ...], "issuer": [...], "rsa": false,
//                            "logined": false, "notBefore": 45356.33, "notAfter": 46000,
//                            "ext": {"<oid>": "text"}, "extB64": {"<oid>": "b64"},
//                            "nodevice": true}]}],            its GetDevice gives none
//    "certs": [...],       certificates outside every device, found by CreateCertFromB64 only
//    "fail": {"<operation>", "<target>.<operation>" or the call as the log writes it,
//             "control.GetDevice(1)": {"hr": -2147467259, "desc": "..."}},
//    "throw": ["<operation>", "<target>.<operation>" or a call as logged],  these throw
//                                       instead of answering
//    "null": ["<operation>", ...],                     answered with no value at all
//    "select": {"SelectSignCert": 1},   the index chosen (after the ignored devices), else 0;
//                                       -1: nothing chosen, with success
//    "data": {"<device sn>": {"<name>": "value"}},  data objects there from the start
//    "soft": "SN",                      the serial of the device CreateSM2SoftDevice makes
//    "folder": "/tmp/...",              the only folder the file operations may touch
//    "folders": {"5": "/path"},         GetFolderPath's answers
//    "guid": "{...}",  "registry": {"<key>\\<name>": 7 | "text" | [..]}}   (other kinds: a
//                                       value of another type)
// What the control computes is made of its inputs, so that a test sees what reached it:
//   cert SignText "T:<sn>:<text>", SignB64 "S<choice>:<sn>:<data>", EncryptB64 "E:<sn>:<data>",
//   DecryptB64 "D:<sn>:<data>"; VerifySignature* accept exactly what the signing gave;
//   PKCS#7 P7SignB64 "P7:<sn>:<data>", P7VerifyB64 true for a text starting "P7:",
//   EnvelopB64 "ENV:<cert>,<cert>:<data>" (no recipient: E_INVALIDARG), UnEnvelopB64
//   "OPEN:<sn>:<data>"; utility Digest "H<choice>:<data>", device GenKeyPair "PUB:<cn>:<rsa>",
//   GenerateFileKeyB64 "RklMRUtFWQ==". Data objects, ignored devices and registry values
//   written are kept in memory until MWTEST_P11Reset.
// Its exports, for the tests that load it (dlopen with RTLD_NOLOAD):
//   int MWTEST_P11FireEvent(const char* name)  every instance with a callback gets one event,
//                                               posted to the thread that set the callback;
//                                               the number of instances reached
//   int MWTEST_P11LiveObjects()                 objects not yet released
//   int MWTEST_P11Calls(const char* operation)  how often the operation was invoked
//   const char* MWTEST_P11CallLog()             every call since the last reset, one a line:
//                                               target.Operation(arg,...), texts in quotes as
//                                               UTF-8 made from their UTF-16 directly
//   void MWTEST_P11Reset()                      forgets the log and everything kept
// RegisterTestControl enters the library as the P11 control's class in HKEY_CURRENT_USER of
// the registry under MW_REGISTRY_ROOT.

#include <string>
#include <vector>

namespace mw::testing::p11control {

using FireEventFn = int (*)(const char*);
using LiveObjectsFn = int (*)();
using CallsFn = int (*)(const char*);
using CallLogFn = const char* (*)();
using ResetFn = void (*)();

bool RegisterTestControl(const std::string& libraryPath);
bool UnregisterTestControl();

// The control's log and its reset, through the library at libraryPath once it is loaded
// ("" and nothing before).
std::string CallLog(const std::string& libraryPath);
void ResetControl(const std::string& libraryPath);
// The first of `calls` not found in the log's lines in that order, or "" when all are.
std::string MissingCall(const std::string& log, const std::vector<std::string>& calls);

}  // namespace mw::testing::p11control
