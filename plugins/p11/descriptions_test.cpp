// The message of a failing method is the description its own failing call left, "" when it
// left none, whatever failed with a description before it: every method that calls the
// control, after each kind of earlier failure, over the test control.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "plugins/p11/dispatcher.h"
#include "plugins/p11/p11_plugin.h"
#include "testing/p11control/p11control.h"
#include "testing/pluginhost/control_env.h"

namespace plugins::p11 {
namespace descriptions_test {
namespace {

// "DEV1" with a signing certificate S1 and an encryption certificate E1, "DEV2" with only a
// signing certificate R1.
constexpr const char* kKeys =
    R"({"devices":[{"name":"Key1","sn":"DEV1","certs":[)"
    R"({"sn":"S1","kind":"sign","b64":"TUlJUzE=","subject":["张三"],"issuer":["CA"]},)"
    R"({"sn":"E1","kind":"encrypt","b64":"TUlJRTE=","subject":["张三"]}]},)"
    R"({"name":"Key2","sn":"DEV2","certs":[{"sn":"R1","kind":"sign","b64":"TUlJUjE=",)"
    R"("subject":["李四"]}]}])";

// E_UNEXPECTED: no failure of the test control's own.
constexpr int kFailure = -2147418113;

std::string FailingWith(const std::string& call, const std::string& desc) {
  std::string fail = R"("fail":{")" + call + R"(":{"hr":)" + std::to_string(kFailure);
  if (!desc.empty()) fail += R"(,"desc":")" + desc + "\"";
  return std::string(kKeys) + "," + fail + "}}}";
}

// The fixture of the plug-in tests over the test control, with the control registered.
class Descriptions : public mw::testing::pluginhost::ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    Register();
  }
};

// An earlier failure that leaves a description on the thread: the script it runs under, the
// method and its data, and what that method answers.
struct Earlier {
  const char* what;
  std::string script;
  const char* method;
  const char* data;
  const char* reply;
};

// A method whose control call `call` (an operation, a target and operation, or a call as the
// control logs it) fails without a description.
struct Case {
  const char* method;
  const char* data;
  const char* call;
};

TEST_F(Descriptions, AFailingMethodAnswersItsOwnCallsDescription) {
  const Earlier earlier[] = {
      // A key without an encryption certificate: the listing's look-up fails and is passed over.
      {"listing", FailingWith("DEV2.GetEncryptCert", "无加密证书"), "KLListDeviceAndCert", "{}",
       nullptr},
      // The binding's own look-up of a device by its serial.
      {"look-up", FailingWith("GetSN", "读取序列号失败"), "KLDeviceLogin",
       R"({"deviceSN":"NONE","pin":"1"})", R"({"msg":"设备不存在","ret":-1})"},
  };
  const Case cases[] = {
      {"KLDeviceLogin", R"({"deviceSN":"DEV1","pin":"1"})", "DEV1.Login"},
      {"KLDeviceUILogin", R"({"deviceSN":"DEV1"})", "DEV1.UILogin"},
      {"KLDeviceLogout", R"({"deviceSN":"DEV1"})", "DEV1.Logout"},
      {"KLDeviceChangePIN", R"({"deviceSN":"DEV1","oldPIN":"1","newPIN":"2"})", "DEV1.ChangePIN"},
      {"KLDeviceUIChangePIN", R"({"deviceSN":"DEV1"})", "DEV1.UIChangePIN"},
      {"KLDeviceWriteDataB64", R"({"deviceSN":"DEV1","name":"n","dataB64":"AA==","isPrivate":0})",
       "DEV1.WriteDataB64"},
      {"KLDeviceReadDataB64", R"({"deviceSN":"DEV1","name":"n"})", "DEV1.ReadDataB64"},
      {"KLDeviceWriteDataText", R"({"deviceSN":"DEV1","name":"n","data":"d","isPrivate":0})",
       "DEV1.WriteDataText"},
      {"KLDeviceReadDataText", R"({"deviceSN":"DEV1","name":"n"})", "DEV1.ReadDataText"},
      {"KLDeviceDeleteData", R"({"deviceSN":"DEV1","name":"n"})", "DEV1.DeleteData"},
      {"KLDeviceCreateSM2SoftDevice", "{}", "CreateSM2SoftDevice"},
      {"KLDeviceGenKeyPair", R"({"deviceSN":"DEV1","certCN":"a","rsaFlag":0})", "DEV1.GenKeyPair"},
      {"KLDeviceImportECCKeyPair", R"({"deviceSN":"DEV1","keysB64":"AA=="})",
       "DEV1.ImportECCKeyPair"},
      {"KLDeviceImportCert", R"({"deviceSN":"DEV1","certB64":"AA==","signFlag":1})",
       "DEV1.ImportCert"},
      {"KLDeviceOnlineFormatByURL", R"({"deviceSN":"DEV1","url":"u","adminPIN":"1"})",
       "DEV1.OnlineFormatByURL"},
      {"KLDeviceOnlineResetPinByURL", R"({"deviceSN":"DEV1","url":"u","userPIN":"1"})",
       "DEV1.OnlineResetPinByURL"},
      {"KLDeviceOnlineUnlockPINByURL",
       R"({"deviceSN":"DEV1","url":"u","adminPIN":"1","userPIN":"2"})",
       "DEV1.OnlineUnlockPINByURL"},
      {"KLCertLogin", R"({"certSN":"S1","pin":"1"})", "S1.Login"},
      {"KLCertUILogin", R"({"certSN":"S1"})", "S1.UILogin"},
      {"KLCertLogout", R"({"certSN":"S1"})", "S1.Logout"},
      {"KLCertSignText", R"({"certSN":"S1","dataText":"t"})", "S1.SignText"},
      {"KLCertVerifySignatureText", R"({"certSN":"S1","data":"t","signature":"x"})",
       "S1.VerifySignatureText"},
      {"KLCertGetSubjectItem", R"({"certSN":"S1","index":0})", "S1.GetSubjectItem"},
      {"KLCertGetIssuerItem", R"({"certSN":"S1","index":0})", "S1.GetIssuerItem"},
      {"KLCertGetCertExtensionByOid", R"({"certSN":"S1","oid":"1.2.3"})",
       "S1.GetCertExtensionByOid"},
      {"KLCertGetCertExtensionByOidB64", R"({"certSN":"S1","oid":"1.2.3"})",
       "S1.GetCertExtensionByOidB64"},
      {"KLCertEncryptB64", R"({"certSN":"E1","plainDataB64":"AA=="})", "E1.EncryptB64"},
      {"KLCertDecryptB64", R"({"certSN":"E1","cipherDataB64":"AA=="})", "E1.DecryptB64"},
      {"KLCertSignB64", R"({"certSN":"S1","srcB64":"AA=="})", "S1.SignB64"},
      {"KLCertVerifySignatureB64", R"({"certSN":"S1","srcB64":"AA==","signature":"x"})",
       "S1.VerifySignatureText"},
      {"KLPKCS7SignB64", R"({"certSN":"S1","srcB64":"AA=="})", "P7SignB64"},
      {"KLPKCS7VerifyB64", R"({"p7Signature":"x"})", "P7VerifyB64"},
      {"KLPKCS7EnvelopB64", R"({"srcDataB64":"AA==","certs":[{"cert":"TUlJRTE="}]})", "EnvelopB64"},
      {"KLPKCS7UnEnvelopB64", R"({"certSN":"E1","envelopedDataB64":"AA=="})", "UnEnvelopB64"},
      {"SelectSignCert", "{}", "SelectSignCert"},
      {"GetDeviceCount", "{}", "GetDeviceCount"},
      {"SelectDevice", "{}", "SelectDevice"},
      {"GetDevice", R"({"index":0})", "control.GetDevice(0)"},
      {"GetSKFMobileDevCount", "{}", "GetName"},
      {"GetSignCertCount", "{}", "GetSignCertCount"},
      {"SelectCryptCert", "{}", "SelectCryptCert"},
      {"Login", R"({"pin":"1"})", "S1.Login"},
      {"UILogin", "{}", "S1.UILogin"},
      {"ChangePIN", R"({"oldpin":"1","newpin":"2"})", "DEV1.ChangePIN"},
      {"UIChangePIN", "{}", "DEV1.UIChangePIN"},
      {"SignText", R"({"signText":"t"})", "S1.SignText"},
      {"SignLargeDataB64", R"({"dataB64":"AA==","packNum":1,"curIndex":0})", "S1.SignB64"},
      {"GetSubjectItem", R"({"index":0})", "GetSubjectItem"},
      {"GetSubjectItemFromCertB64", R"({"certb64":"TUlJUzE=","index":0})", "GetSubjectItem"},
      {"GetIssuerItem", R"({"index":0})", "GetIssuerItem"},
      {"GetIssuerItemFromCertB64", R"({"certb64":"TUlJUzE=","index":0})", "GetIssuerItem"},
      {"GetCertExtensionByOid", R"({"oid":"1.2.3"})", "GetCertExtensionByOid"},
      {"GetCertExtensionByOidB64", R"({"oid":"1.2.3"})", "GetCertExtensionByOidB64"},
      {"GetCertExtensionByOidFromCertB64", R"({"certb64":"TUlJUzE=","oid":"1.2.3"})",
       "GetCertExtensionByOid"},
      {"GetCertExtensionByOidB64FromCertB64", R"({"certb64":"TUlJUzE=","oid":"1.2.3"})",
       "GetCertExtensionByOidB64"},
      {"GetCertB64", "{}", "GetCertB64"},
      {"GetCertCount", "{}", "GetCertCount"},
      {"EncryptB64", R"({"b64data":"AA=="})", "E1.EncryptB64"},
      {"DecryptB64", R"({"b64data":"AA=="})", "E1.DecryptB64"},
      {"GenerateFileKeyB64", "{}", "GenerateFileKeyB64"},
      {"EncryptFile", R"({"key":"k","src":"a","dst":"b"})", "EncryptFile"},
      {"DecryptFile", R"({"key":"k","src":"a","dst":"b"})", "DecryptFile"},
      {"P7SignB64", R"({"b64data":"AA=="})", "P7SignB64"},
      {"P7VerifyB64", R"({"b64data":"x"})", "P7VerifyB64"},
      {"EnvelopB64", R"({"b64data":"AA==","certs":[{"cert":"TUlJRTE="}]})", "EnvelopB64"},
      {"UnEnvelopB64", R"({"b64data":"AA=="})", "UnEnvelopB64"},
      {"IsCertOnline", R"({"cn":"张三"})", "control.GetCertCount()"},
      {"SignB64", R"({"b64data":"AA=="})", "S1.SignB64"},
      {"VerifySignatureB64", R"({"b64data":"AA==","signature":"x"})", "S1.VerifySignatureB64"},
      {"VerifySignatureB64FromCertB64",
       R"({"certb64":"TUlJUzE=","b64data":"AA==","signature":"x"})", "VerifySignatureB64"},
      {"GetSignCertNotBefore", R"({"index":0})", "GetNotBefore"},
      {"GetSignCertNotAfter", R"({"index":0})", "GetNotAfter"},
      {"ReadRegB64", R"({"key":"aw==","name":"bg=="})", "ReadRegB64"},
      {"WriteRegB64", R"({"key":"aw==","name":"bg==","value":1})", "WriteRegB64"},
      {"WriteDataB64", R"({"name":"n","b64data":"AA==","isprivate":0})", "DEV1.WriteDataB64"},
      {"ReadDataB64", R"({"name":"n"})", "DEV1.ReadDataB64"},
      {"WriteDataText", R"({"name":"n","data":"d","isprivate":0})", "DEV1.WriteDataText"},
      {"ReadDataText", R"({"name":"n"})", "DEV1.ReadDataText"},
      {"DeleteData", R"({"name":"n"})", "DEV1.DeleteData"},
      {"IsCertLogined", R"({"cn":"张三"})", "control.GetCertCount()"},
      {"Logout", "{}", "Logout"},
      {"CreateSM2SoftDevice", "{}", "CreateSM2SoftDevice"},
      {"GenKeyPair", R"({"cn":"a","rsaflag":0})", "GenKeyPair"},
      {"ImportECCKeyPair", R"({"b64keys":"AA=="})", "ImportECCKeyPair"},
      {"ImportCert", R"({"b64cert":"AA==","signflag":1})", "ImportCert"},
      {"OnlineFormatByURL", R"({"url":"u","adminpin":"1"})", "OnlineFormatByURL"},
      {"OnlineResetPinByURL", R"({"url":"u","userpin":"1"})", "OnlineResetPinByURL"},
      {"OnlineUnlockPINByURL", R"({"url":"u","adminpin":"1","userpin":"2"})",
       "OnlineUnlockPINByURL"},
      {"CspLogin", R"({"pin":"1"})", "S1.CspLogin"},
      {"GetSignCert", R"({"index":0})", "control.GetSignCert(0)"},
      {"ReloadDevice", "{}", "ReloadDevice2"},
      {"DeleteFromCertStore", "{}", "ReloadDevice"},
      {"GetDeviceSN", "{}", "GetSN"},
      {"GetCertSN", "{}", "GetCertSN"},
      {"SelectSignCertFilterDevice", R"({"deviceNames":"Key2"})", "SelectSignCert"},
      {"GetCertList", "{}", "GetSignCertCount"},
      {"GetEncryptCertList", "{}", "GetEncryptCertCount"},
      {"UnUICertLogin", R"({"certSN":"S1","password":"p"})", "S1.Login"},
      {"UnUICertLogout", R"({"certSN":"S1"})", "S1.Logout"},
      {"Digest", R"({"b64data":"AA==","digestalg":"sm3"})", "Digest"},
      {"UnUISign", R"({"subPacketCnt":"1","curPacketIndex":"0","certSN":"S1","b64data":"AA=="})",
       "S1.SignB64"},
      {"GenerateGUID", "{}", "GenerateGUID"},
      {"ReadAnsiFile", R"({"filenameb64":"L3g="})", "ReadAnsiFile"},
      {"DeleteFile", R"({"filenameb64":"L3g="})", "DeleteFile"},
      {"WriteAnsiFile", R"({"filenameb64":"L3g=","filecontentb64":"eA=="})", "WriteAnsiFile"},
      {"CreateDir", R"({"dirb64":"L3g="})", "CreateDir"},
      {"DeleteDir", R"({"dirb64":"L3g="})", "DeleteDir"},
      {"MoveDir", R"({"dirsrcb64":"L3g=","dirdestb64":"L3k="})", "MoveDir"},
      {"FileExists", R"({"filepathb64":"L3g="})", "FileExists"},
      {"GetFolderPath", R"({"folderid":5})", "GetFolderPath"},
      {"AddIgnoreDevice", R"({"name":"x"})", "AddIgnoreDevice"},
      {"DeleteAllIgnoreDevice", "{}", "DeleteAllIgnoreDevice"},
  };

  // Every method is in the table but the listing, which answers no failure of the control,
  // and those that make no control call whose failure they answer.
  std::set<std::string_view> covered = {"KLListDeviceAndCert", "Execute", "KillProcess",
                                        "GetMachineInfo"};
  for (const auto& c : cases) EXPECT_TRUE(covered.insert(c.method).second) << c.method;
  for (const auto& m : Methods()) EXPECT_EQ(covered.count(m.name), 1u) << m.name;
  EXPECT_EQ(covered.size(), Methods().size());

  for (const auto& e : earlier) {
    for (const auto& c : cases) {
      P11Plugin plugin;
      mw::testing::p11control::ResetControl(MW_TEST_P11CONTROL);
      Script(e.script);
      const std::string first = Dispatch(plugin, e.method, e.data);
      if (e.reply) {
        EXPECT_EQ(first, std::string(e.reply) + "\n") << e.what;
      } else {
        EXPECT_NE(first.find("\"ret\":0}"), std::string::npos) << e.what << " " << first;
      }
      Script(FailingWith(c.call, ""));
      // Some replies hold empty outputs beside msg and ret.
      const std::string reply = Dispatch(plugin, c.method, c.data);
      EXPECT_NE(reply.find("\"msg\":\"\","), std::string::npos)
          << e.what << ", then " << c.method << ": " << reply;
      EXPECT_NE(reply.find("\"ret\":" + std::to_string(kFailure)), std::string::npos)
          << e.what << ", then " << c.method << ": " << reply;
    }
  }
}

}  // namespace
}  // namespace descriptions_test
}  // namespace plugins::p11
