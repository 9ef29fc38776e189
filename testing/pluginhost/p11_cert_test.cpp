// The P11 plug-in's device, certificate, login, data, key, file and system methods through a
// host, over the test control: keys, reading ways and exact replies for success and for the
// control's failures.
#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plugins/frame/base64.h"
#include "testing/pluginhost/p11_cases.h"
#include "testing/support/eventually.h"

namespace mw::testing::pluginhost {
namespace {

// "DEV1" with a signing certificate S1 (subject 张三, issuer CA1) and an encryption
// certificate E1; "DEV2" with a logged-in RSA signing certificate R1.
constexpr const char* kKeys =
    R"({"devices":[{"name":"主钥匙","sn":"DEV1","certs":[)"
    R"({"sn":"S1","kind":"sign","b64":"TUlJUzE=","subject":["张三","部门"],"issuer":["CA1"],)"
    R"("notBefore":45356.3382986111,"notAfter":47484,"ext":{"1.2.3":"扩展"},)"
    R"("extB64":{"1.2.3":"RVhU"}},)"
    R"({"sn":"E1","kind":"encrypt","b64":"TUlJRTE=","subject":["李四"]}]},)"
    R"({"name":"RSA","sn":"DEV2","certs":[{"sn":"R1","kind":"sign","b64":"TUlJUjE=",)"
    R"("subject":["王五"],"rsa":true,"logined":true,"notBefore":45000}]}]})";

// kKeys with one more member.
std::string KeysAnd(const std::string& member) {
  std::string s = kKeys;
  s.pop_back();
  return s + "," + member + "}";
}

std::string Failing(const std::string& what) {
  return KeysAnd(R"("fail":{")" + what + R"(":{"hr":-2146893802,"desc":"设备忙"}})");
}

constexpr const char* kOk = "{\"ret\":0}\n";
constexpr const char* kOkMsg = "{\"msg\":\"\",\"ret\":0}\n";
constexpr const char* kBusy = "{\"msg\":\"设备忙\",\"ret\":-2146893802}\n";

using P11Cert = P11Methods;

TEST_F(P11Cert, DevicesCountedSelectedAndDescribed) {
  Run({
      {"SelectSignCert|{}", kKeys, kOk, {"control.SelectSignCert()"}},
      {"SelectSignCert|{}", Failing("SelectSignCert"), kBusy, {}},
      {"SelectCryptCert|{}", kKeys, kOk, {"control.SelectCryptCert()"}},
      {"SelectDevice|{}", kKeys, kOk, {"control.SelectDevice()"}},
      {"SelectDevice|{}", Failing("SelectDevice"), kBusy, {}},
      {"GetDeviceCount|{}", kKeys, "{\"count\":2,\"ret\":0}\n", {"control.GetDeviceCount()"}},
      {"GetDeviceCount|{}", Failing("GetDeviceCount"), kBusy, {}},
      {"GetDevice|{\"index\":1}",
       kKeys,
       "{\"name\":\"RSA\",\"ret\":0,\"sn\":\"DEV2\"}\n",
       {"control.GetDevice(1)", "DEV2.GetSN()", "DEV2.GetName()"}},
      {"GetDevice|{\"index\":0}",
       kKeys,
       "{\"name\":\"主钥匙\",\"ret\":0,\"sn\":\"DEV1\"}\n",
       {"control.GetDevice(0)"}},
      // No index reads as -1, which the wrapper refuses.
      {"GetDevice|{}", kKeys, "{\"msg\":\"参数错误\",\"ret\":-1}\n", {}, {"GetDevice"}},
      {"GetDevice|{\"index\":-1}", kKeys, "{\"msg\":\"参数错误\",\"ret\":-1}\n", {}},
      {"GetDevice|{\"index\":\"1\"}", kKeys, kUnknownError, {}},
      {"GetDevice|{\"index\":0}", Failing("control.GetDevice(0)"), kBusy, {}},
      {"GetSKFMobileDevCount|{}", kKeys, "{\"count\":0,\"ret\":0}\n", {}},
      {"GetSKFMobileDevCount|{}",
       R"({"devices":[{"name":"KelmoCA手机国密数字证书设备","sn":"M1","certs":[]}]})",
       "{\"count\":1,\"ret\":0}\n",
       {}},
      {"GetSignCertCount|{}", kKeys, "{\"count\":2,\"ret\":0}\n", {}},
      {"GetCertCount|{}", kKeys, "{\"count\":3,\"ret\":0}\n", {}},
      {"GetSignCertCount|{}", Failing("GetSignCertCount"), kBusy, {}},
      {"GetSignCert|{\"index\":1}", kKeys, kOk, {"control.GetSignCert(1)"}},
      // Absent reads as 0; the control judges the index.
      {"GetSignCert|{}", kKeys, kOk, {"control.GetSignCert(0)"}},
      {"GetSignCert|{\"index\":5}", Failing("control.GetSignCert(5)"), kBusy, {}},
      {"ReloadDevice|{}", kKeys, kOk, {"control.ReloadDevice()", "control.ReloadDevice2()"}},
      {"ReloadDevice|{}", Failing("ReloadDevice2"), kBusy, {}},
      {"DeleteFromCertStore|{}",
       kKeys,
       kOk,
       {"S1.DeleteFromCertStore()", "control.ReloadDevice()"}},
  });
}

TEST_F(P11Cert, GetDeviceSNByTheFirstKeyPresent) {
  Run({
      {"GetDeviceSN|{\"index\":1}",
       kKeys,
       "{\"ret\":0,\"sn\":\"DEV2\"}\n",
       {"control.GetDevice(1)"}},
      // index decides over certsn, and a null index reads as 0.
      {"GetDeviceSN|{\"index\":1,\"certsn\":\"S1\"}", kKeys, "{\"ret\":0,\"sn\":\"DEV2\"}\n", {}},
      {"GetDeviceSN|{\"certsn\":\"S1\",\"index\":null}",
       kKeys,
       "{\"ret\":0,\"sn\":\"DEV1\"}\n",
       {"control.GetDevice(0)"}},
      {"GetDeviceSN|{\"certsn\":\"R1\",\"certb64\":\"TUlJUzE=\"}",
       kKeys,
       "{\"ret\":0,\"sn\":\"DEV2\"}\n",
       {}},
      {"GetDeviceSN|{\"certb64\":\"TUlJUjE=\"}",
       kKeys,
       "{\"ret\":0,\"sn\":\"DEV2\"}\n",
       {"control.CreateCertFromB64(\"TUlJUjE=\")"}},
      {"GetDeviceSN|{\"certsn\":\"NOPE\"}", kKeys, "{\"msg\":\"设备不存在\",\"ret\":-1}\n", {}},
      // A null serial is the empty one: the device of the current selection.
      {"GetDeviceSN|{\"certsn\":null}", kKeys, "{\"ret\":0,\"sn\":\"DEV1\"}\n", {}},
      // None of them: currentDevice, chosen by the control.
      {"GetDeviceSN|{}", kKeys, "{\"ret\":0,\"sn\":\"DEV1\"}\n", {"control.SelectDevice()"}},
      {"GetDeviceSN|{}", Failing("SelectDevice"), kBusy, {}},
  });
}

TEST_F(P11Cert, LoginLogoutAndPins) {
  Run({
      {"Login|{\"pin\":\"1234\"}", kKeys, kOk, {"control.SelectSignCert()", "S1.Login(\"1234\")"}},
      {"Login|{\"pin\":\"1234\"}", Failing("S1.Login"), kBusy, {}},
      {"Login|{\"pin\":1234}", kKeys, kUnknownError, {}, {"Login"}},
      {"UILogin|{}", kKeys, kOk, {"S1.UILogin()"}},
      {"CspLogin|{\"pin\":\"9\"}", kKeys, kOk, {"S1.CspLogin(\"9\")"}},
      {"Logout|{}", kKeys, kOk, {"S1.Logout()"}},
      {"Logout|{}", Failing("S1.Logout"), kBusy, {}},
      {"IsCertLogined|{\"cn\":\"王五\"}", kKeys, "{\"result\":-1,\"ret\":0}\n", {}},
      {"IsCertLogined|{\"cn\":\"张三\"}", kKeys, "{\"result\":0,\"ret\":0}\n", {}},
      {"UnUICertLogin|{\"certSN\":\"R1\",\"password\":\"pw\"}",
       kKeys,
       kOkMsg,
       {"R1.Login(\"pw\")"}},
      {"UnUICertLogin|{\"certSN\":\"NOPE\",\"password\":\"pw\"}",
       kKeys,
       "{\"msg\":\"证书不存在\",\"ret\":-1}\n",
       {}},
      {"UnUICertLogout|{\"certSN\":\"R1\"}", kKeys, kOkMsg, {"R1.Logout()"}},
      {"UnUICertLogout|{\"certSN\":\"R1\"}", Failing("R1.Logout"), kBusy, {}},
      // No deviceid, or an empty or null one: the signing certificate's device.
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\"}",
       kKeys,
       kOk,
       {"control.SelectSignCert()", "DEV1.ChangePIN(\"1\",\"2\")"}},
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\",\"deviceid\":\"\"}",
       kKeys,
       kOk,
       {"control.SelectSignCert()", "DEV1.ChangePIN(\"1\",\"2\")"}},
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\",\"deviceid\":null}",
       kKeys,
       kOk,
       {"DEV1.ChangePIN(\"1\",\"2\")"}},
      // A deviceid: that device, with no certificate chosen.
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\",\"deviceid\":\"DEV2\"}",
       kKeys,
       kOk,
       {"DEV2.ChangePIN(\"1\",\"2\")"},
       {"SelectSignCert", "DEV1.ChangePIN(\"1\",\"2\")"}},
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\",\"deviceid\":\"NODEV\"}",
       kKeys,
       "{\"msg\":\"设备不存在\",\"ret\":-1}\n",
       {},
       {"ChangePIN"}},
      {"ChangePIN|{\"oldpin\":\"1\",\"newpin\":\"2\"}", Failing("DEV1.ChangePIN"), kBusy, {}},
      {"UIChangePIN|{}", kKeys, kOk, {"DEV1.UIChangePIN()"}},
      {"UIChangePIN|{\"deviceid\":\"DEV2\"}",
       kKeys,
       kOk,
       {"DEV2.UIChangePIN()"},
       {"SelectSignCert"}},
      {"UIChangePIN|{\"deviceid\":\"NODEV\"}",
       kKeys,
       "{\"msg\":\"设备不存在\",\"ret\":-1}\n",
       {},
       {"UIChangePIN"}},
  });
}

TEST_F(P11Cert, CertificateFields) {
  Run({
      {"GetSubjectItem|{\"index\":1}",
       kKeys,
       "{\"content\":\"部门\",\"ret\":0}\n",
       {"control.SelectCert()", "S1.GetSubjectItem(int:1)"}},
      {"GetSubjectItem|{}",
       kKeys,
       "{\"content\":\"张三\",\"ret\":0}\n",
       {"S1.GetSubjectItem(int:0)"}},
      {"GetSubjectItem|{}", Failing("S1.GetSubjectItem"), kBusy, {}},
      {"GetIssuerItem|{\"index\":0}",
       kKeys,
       "{\"content\":\"CA1\",\"ret\":0}\n",
       {"S1.GetIssuerItem(int:0)"}},
      {"GetSubjectItemFromCertB64|{\"index\":0,\"certb64\":\"TUlJUjE=\"}",
       kKeys,
       "{\"content\":\"王五\",\"ret\":0}\n",
       {"control.CreateCertFromB64(\"TUlJUjE=\")"},
       {"SelectSignCert"}},
      {"GetSubjectItemFromCertB64|{\"certb64\":\"bm9wZQ==\"}",
       kKeys,
       "{\"msg\":\"证书格式错误\",\"ret\":-2147024809}\n",
       {}},
      {"GetIssuerItemFromCertB64|{\"certb64\":\"TUlJUzE=\",\"index\":0}",
       kKeys,
       "{\"content\":\"CA1\",\"ret\":0}\n",
       {},
       {"SelectSignCert"}},
      {"GetCertExtensionByOid|{\"oid\":\"1.2.3\"}",
       kKeys,
       "{\"certInfo\":\"扩展\",\"ret\":0}\n",
       {}},
      {"GetCertExtensionByOidB64|{\"oid\":\"1.2.3\"}",
       kKeys,
       "{\"certInfo\":\"RVhU\",\"ret\":0}\n",
       {}},
      {"GetCertExtensionByOidFromCertB64|{\"certb64\":\"TUlJUzE=\",\"oid\":\"1.2.3\"}",
       kKeys,
       "{\"certInfo\":\"扩展\",\"ret\":0}\n",
       {},
       {"SelectSignCert"}},
      {"GetCertExtensionByOidB64FromCertB64|{\"certb64\":\"TUlJUzE=\",\"oid\":\"1.2.3\"}",
       kKeys,
       "{\"certInfo\":\"RVhU\",\"ret\":0}\n",
       {},
       {"SelectSignCert"}},
      {"GetCertB64|{}", kKeys, "{\"cert\":\"TUlJUzE=\",\"ret\":0}\n", {}},
      {"GetCertSN|{}", kKeys, "{\"ret\":0,\"sn\":\"S1\"}\n", {}},
      {"GetCertSN|{}", Failing("SelectCert"), kBusy, {}},
      {"IsCertOnline|{\"cn\":\"王五\"}", kKeys, "{\"result\":-1,\"ret\":0}\n", {}},
      {"IsCertOnline|{\"cn\":\"赵六\"}", kKeys, "{\"result\":0,\"ret\":0}\n", {}},
      {"IsCertOnline|{\"cn\":\"赵六\"}", "{}", "{\"result\":0,\"ret\":0}\n", {}},
      // No index: signCert; an index reads that signing certificate and selects nothing.
      {"GetSignCertNotBefore|{}",
       kKeys,
       "{\"certnotbefore\":\"March, 5,2024 8:7:9\",\"ret\":0}\n",
       {"control.SelectSignCert()"}},
      {"GetSignCertNotAfter|{}",
       kKeys,
       "{\"certnotafter\":\"January, 1,2030 0:0:0\",\"ret\":0}\n",
       {}},
      {"GetSignCertNotBefore|{\"index\":1}",
       kKeys,
       "{\"certnotbefore\":\"March, 15,2023 0:0:0\",\"ret\":0}\n",
       {"control.GetSignCert(1)", "R1.GetNotBefore()"},
       {"SelectSignCert"}},
  });
}

TEST_F(P11Cert, ListsAndIgnoredDevices) {
  const std::string lists = "\"certcnlist\":\"\",\"certlist\":\"\",\"certsnlist\":\"\",";
  Run({
      {"GetCertList|{}",
       kKeys,
       "{\"certcnlist\":\"张三;王五\",\"certlist\":\"TUlJUzE=;TUlJUjE=\",\"certsnlist\":"
       "\"S1;R1\",\"msg\":\"\",\"ret\":0}\n",
       {}},
      {"GetEncryptCertList|{}",
       kKeys,
       "{\"certcnlist\":\"李四\",\"certlist\":\"TUlJRTE=\",\"certsnlist\":\"E1\",\"msg\":\"\","
       "\"ret\":0}\n",
       {}},
      {"GetCertList|{}",
       Failing("GetSignCertCount"),
       "{" + lists + "\"msg\":\"设备忙\",\"ret\":-2146893802}\n",
       {}},
      {"GetEncryptCertList|{}",
       Failing("GetEncryptCertCount"),
       "{" + lists + "\"msg\":\"设备忙\",\"ret\":-2146893802}\n",
       {}},
      {"AddIgnoreDevice|{\"name\":\"RSA\"}", kKeys, kOkMsg, {"control.AddIgnoreDevice(\"RSA\")"}},
      {"AddIgnoreDevice|{\"name\":\"RSA\"}", Failing("AddIgnoreDevice"), kBusy, {}},
      {"DeleteAllIgnoreDevice|{}", kKeys, kOkMsg, {"control.DeleteAllIgnoreDevice()"}},
      {"SelectSignCertFilterDevice|{\"deviceNames\":\"主钥匙;X\"}",
       kKeys,
       kOk,
       {"control.AddIgnoreDevice(\"主钥匙\")", "control.AddIgnoreDevice(\"X\")",
        "control.SelectSignCert()"}},
  });
}

// Each device method with a deviceid on that device, with an unknown one not at all, and
// without one (absent, empty or null) on the device the wrapper picks: DEV1 here.
TEST_F(P11Cert, DeviceMethodsWithAndWithoutDeviceid) {
  struct Row {
    const char* method;
    const char* more;
    const char* op;
    const char* reply;
  };
  const Row rows[] = {
      {"WriteDataB64", R"("name":"n","b64data":"QUJD","isprivate":1)",
       R"(WriteDataB64("n","QUJD",true))", kOk},
      {"WriteDataB64", R"("name":"n","b64data":"QUJD","isprivate":2)",
       R"(WriteDataB64("n","QUJD",false))", kOk},
      {"ReadDataB64", R"("name":"b")", R"(ReadDataB64("b"))", "{\"b64data\":\"QUJD\",\"ret\":0}\n"},
      {"WriteDataText", R"("name":"t","data":"文本")", R"(WriteDataText("t","文本",false))", kOk},
      {"ReadDataText", R"("name":"t")", R"(ReadDataText("t"))", "{\"data\":\"文本\",\"ret\":0}\n"},
      {"DeleteData", R"("name":"t")", R"(DeleteData("t"))", kOk},
      {"GenKeyPair", R"("cn":"cn","rsaflag":3)", R"(GenKeyPair("cn",true))",
       "{\"pubkeyb64\":\"PUB:cn:true\",\"ret\":0}\n"},
      {"ImportECCKeyPair", R"("b64keys":"S0VZ")", R"(ImportECCKeyPair("S0VZ"))", kOk},
      {"ImportCert", R"("b64cert":"Qw==","signflag":0)", R"(ImportCert("Qw==",false))", kOk},
      {"OnlineFormatByURL", R"("url":"u","adminpin":"9")", R"(OnlineFormatByURL("u","9"))", kOk},
      {"OnlineResetPinByURL", R"("url":"u","userpin":"8")", R"(OnlineResetPinByURL("u","8"))", kOk},
      {"OnlineUnlockPINByURL", R"("url":"u","adminpin":"9","userpin":"8")",
       R"(OnlineUnlockPINByURL("u","9","8"))", kOk},
  };
  const std::string data =
      KeysAnd(R"("data":{"DEV1":{"b":"QUJD","t":"文本"},"DEV2":{"b":"QUJD","t":"文本"}})");
  std::vector<Case> cases;
  for (const Row& r : rows) {
    const std::string op(r.op);
    const std::string name = op.substr(0, op.find('('));
    const std::string head = std::string(r.method) + "|{" + r.more;
    cases.push_back(
        {head + ",\"deviceid\":\"DEV2\"}", data, r.reply, {"DEV2." + op}, {"DEV1." + op}});
    cases.push_back({head + ",\"deviceid\":\"NODEV\"}",
                     data,
                     "{\"msg\":\"设备不存在\",\"ret\":-1}\n",
                     {},
                     {name}});
    for (const char* none : {"}", ",\"deviceid\":\"\"}", ",\"deviceid\":null}"}) {
      cases.push_back({head + none, data, r.reply, {"DEV1." + op}});
    }
    cases.push_back({head + "}",
                     KeysAnd(R"("fail":{")" + name + R"(":{"hr":-2146893802,"desc":"设备忙"}})"),
                     kBusy,
                     {}});
  }
  Run(cases);
}

TEST_F(P11Cert, SoftDevice) {
  Run({
      {"CreateSM2SoftDevice|{}",
       KeysAnd(R"("soft":"SOFT9")"),
       "{\"deviceid\":\"SOFT9\",\"ret\":0}\n",
       {"control.CreateSM2SoftDevice()"}},
      {"CreateSM2SoftDevice|{}", Failing("CreateSM2SoftDevice"), kBusy, {}},
  });
}

TEST_F(P11Cert, FilesRegistryAndSystem) {
  namespace fs = std::filesystem;
  const std::string folder =
      (fs::temp_directory_path() / ("mw_p11files_" + std::to_string(::getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string script = KeysAnd(R"("folder":")" + folder +
                                     R"(","folders":{"5":"/home/u/文档"},"registry":{"K\\n":7,)"
                                     R"("K\\s":"中文","K\\list":[1]})");
  // The Chinese name as GBK bytes in the request's Base64, as a page sends it.
  const std::string gbkName = plugins::frame::Base64Encode(folder + "/\xCE\xC4\xBC\xFE.txt");
  const std::string file = folder + "/文件.txt";
  const std::string missing = plugins::frame::Base64Encode(folder + "/none");
  const std::string unsupported = "{\"msg\":\"写入数据格式不支持\",\"ret\":-1}\n";
  Run({
      {"WriteAnsiFile|{\"filenameb64\":\"" + gbkName + "\",\"filecontentb64\":\"1tDOxA==\"}",
       script,
       kOkMsg,
       {"utility.WriteAnsiFile(\"" + file + "\",\"中文\")"}},
      // Bytes that are no GBK text: refused, nothing written.
      {"WriteAnsiFile|{\"filenameb64\":\"" + gbkName + "\",\"filecontentb64\":\"/w==\"}",
       script,
       "{\"msg\":\"Write ANSI file failed!\",\"ret\":-1}\n",
       {},
       {"WriteAnsiFile"}},
      {"FileExists|{\"filepathb64\":\"" + missing + "\"}",
       script,
       "{\"msg\":\"\",\"result\":0,\"ret\":0}\n",
       {}},
      {"ReadAnsiFile|{\"filenameb64\":\"" + missing + "\"}",
       script,
       "{\"filecontentb64\":\"\",\"msg\":\"文件不存在\",\"ret\":-2147467259}\n",
       {}},
      {"DeleteFile|{\"filenameb64\":\"" + missing + "\"}",
       script,
       "{\"msg\":\"文件不存在\",\"ret\":-2147467259}\n",
       {}},
      {"CreateDir|{\"dirb64\":\"" + plugins::frame::Base64Encode(folder + "/a") + "\"}",
       script,
       kOkMsg,
       {"utility.CreateDir(\"" + folder + "/a\")"}},
      {"MoveDir|{\"dirsrcb64\":\"" + plugins::frame::Base64Encode(folder + "/a") +
           "\",\"dirdestb64\":\"" + plugins::frame::Base64Encode(folder + "/c") + "\"}",
       script,
       kOkMsg,
       {"utility.MoveDir(\"" + folder + "/a\",\"" + folder + "/c\")"}},
      {"FileExists|{\"filepathb64\":\"" + plugins::frame::Base64Encode(folder + "/c") + "\"}",
       script,
       "{\"msg\":\"\",\"result\":-1,\"ret\":0}\n",
       {}},
      {"DeleteDir|{\"dirb64\":\"" + plugins::frame::Base64Encode(folder + "/c") + "\"}",
       script,
       kOkMsg,
       {}},
      {"GetFolderPath|{\"folderid\":5}",
       script,
       "{\"folderpathb64\":\"L2hvbWUvdS/OxLW1\",\"msg\":\"\",\"ret\":0}\n",
       {"utility.GetFolderPath(5)"}},
      {"GetFolderPath|{\"folderid\":6}",
       script,
       "{\"folderpathb64\":\"\",\"msg\":\"没有该文件夹\",\"ret\":-2147024809}\n",
       {}},
      {"GenerateGUID|{}",
       script,
       "{\"guid\":\"{6B29FC40-CA47-1067-B31D-00DD010662DA}\",\"msg\":\"\",\"ret\":0}\n",
       {}},
      {"GenerateGUID|{}",
       KeysAnd(R"("null":["GenerateGUID"])"),
       "{\"guid\":\"\",\"msg\":\"Generate GUID failed!\",\"ret\":-1}\n",
       {}},
      {"GenerateFileKeyB64|{}", script, "{\"b64key\":\"RklMRUtFWQ==\",\"ret\":0}\n", {}},
      {"EncryptFile|{\"key\":\"k\",\"src\":\"/s\",\"dst\":\"/d\"}",
       script,
       kOk,
       {"utility.EncryptFile(\"k\",\"/s\",\"/d\")"}},
      {"DecryptFile|{\"key\":\"k\",\"src\":\"/d\",\"dst\":\"/s\"}",
       script,
       kOk,
       {"utility.DecryptFile(\"k\",\"/d\",\"/s\")"}},
      // Registry values: an integer or a Base64 text, through GBK; every other kind refused.
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\",\"value\":7}",
       script,
       kOk,
       {"utility.WriteRegB64(\"K\",\"n\",7)"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"cw==\",\"value\":\"5Lit5paH\"}",
       script,
       kOk,
       {"utility.WriteRegB64(\"K\",\"s\",\"中文\")"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\",\"value\":1.5}",
       script,
       unsupported,
       {},
       {"WriteRegB64"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\",\"value\":2147483648}",
       script,
       unsupported,
       {},
       {"WriteRegB64"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\",\"value\":true}",
       script,
       unsupported,
       {},
       {"WriteRegB64"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\",\"value\":null}",
       script,
       unsupported,
       {},
       {"WriteRegB64"}},
      {"WriteRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\"}",
       script,
       unsupported,
       {},
       {"WriteRegB64"}},
      {"ReadRegB64|{\"key\":\"Sw==\",\"name\":\"bg==\"}", script, "{\"ret\":0,\"value\":7}\n", {}},
      {"ReadRegB64|{\"key\":\"Sw==\",\"name\":\"cw==\"}",
       script,
       "{\"ret\":0,\"value\":\"5Lit5paH\"}\n",
       {}},
      {"ReadRegB64|{\"key\":\"Sw==\",\"name\":\"bGlzdA==\"}",
       script,
       "{\"ret\":0,\"value\":\"\"}\n",
       {}},
      {"ReadRegB64|{\"key\":\"Sw==\",\"name\":\"eA==\"}",
       script,
       "{\"msg\":\"注册表项不存在\",\"ret\":-2147024809}\n",
       {}},
      // The plug-in's own: a name no process has is ended all the same.
      {"KillProcess|{\"name\":\"mw-no-such-program\",\"wait\":1}", script, kOk, {}},
      {"Execute|{\"filename\":\"\"}", script, "{\"msg\":\"文件路径为空\",\"ret\":-1}\n", {}},
      {"Execute|{\"filename\":7}", script, kUnknownError, {}},
  });
  fs::remove_all(folder);
}

TEST_F(P11Cert, ExecuteWithoutWaitingAndTheMachine) {
  namespace fs = std::filesystem;
  const std::string flag =
      (fs::temp_directory_path() / ("mw_p11exec_" + std::to_string(::getpid()))).string();
  fs::remove(flag);
  fs::remove(flag + ".done");
  PluginHost host(MW_P11_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  // The program runs until the test lets it go: the answer comes before.
  const std::string loop =
      "while [ ! -e " + flag + " ]; do sleep 0.05; done; touch " + flag + ".done";
  Json::Value request;
  request["filename"] = "/bin/sh";
  request["args"] = "-c \"" + loop + "\"";
  request["wait"] = 0;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  EXPECT_EQ(Call(host, "Execute|" + Json::writeString(writer, request)), kOk);
  EXPECT_FALSE(fs::exists(flag + ".done"));
  std::ofstream(flag).put('x');
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return fs::exists(flag + ".done"); }));
  fs::remove(flag);
  fs::remove(flag + ".done");
  const std::string info = Call(host, "GetMachineInfo|{}");
  Json::Value v;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(info.data(), info.data() + info.size(), &v, &errors)) << info;
  // A machine without an address answers the failure, with the keys all the same.
  const bool ok = v["ret"].asInt() == 0;
  EXPECT_EQ(v["msg"].asString(), ok ? "" : "Get MachineInfo failed!") << info;
  EXPECT_EQ(v["ip"].asString().empty(), !ok) << info;
  EXPECT_EQ(v["mac"].asString().size(), ok ? 17u : 0u) << info;
}

// Starting and ending programs need no control; the machine's address does, though it does
// not use it.
TEST_F(P11Cert, WithoutTheControl) {
  ASSERT_TRUE(p11control::UnregisterTestControl());
  const std::string failed = "{\"msg\":\"组件初始化错误\",\"ret\":-1}\n";
  Run({
      {"GetMachineInfo|{}",
       kKeys,
       "{\"ip\":\"\",\"mac\":\"\",\"msg\":\"组件初始化错误\",\"ret\":-1}\n",
       {}},
      {"KillProcess|{\"name\":\"mw-no-such-program\"}", kKeys, kOk, {}},
      {"Execute|{\"filename\":\"/bin/true\",\"wait\":1}", kKeys, kOk, {}},
      {"GetDeviceCount|{}", kKeys, failed, {}},
      {"ReadDataB64|{\"name\":\"b\",\"deviceid\":\"DEV1\"}", kKeys, failed, {}},
      {"FileExists|{\"filepathb64\":\"L3RtcA==\"}", kKeys, failed, {}},
  });
}

}  // namespace
}  // namespace mw::testing::pluginhost
