// The P11 plug-in's KL composites through a host, over the test control: the listing of
// devices and certificates, the methods on a device named by its serial number and those on
// a certificate named by its serial number, with the PKCS#7 ones.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/pluginhost/p11_cases.h"
#include "testing/pluginhost/plugin_host.h"

namespace mw::testing::pluginhost {
namespace {

// "DEV1" (named in Chinese) holds the signing certificates S1 and S1b and the encryption
// certificate E1, in the order S1, E1, S1b; "DEV2" the signing certificate S2, which gives
// nothing but its serial. The control's signing list is S1, S1b, S2.
constexpr const char* kKeys =
    R"({"devices":[{"name":"主钥匙","sn":"DEV1","certs":[)"
    R"({"sn":"S1","kind":"sign","b64":"TUlJUzE=","subject":["张三","","","","","","","G-S1"],)"
    R"("issuer":["CA"],"notBefore":45356.585497685184,"notAfter":47484,)"
    R"("ext":{"1.2.3":"扩展"},"extB64":{"1.2.3":"5omp5bGV"}},)"
    R"({"sn":"E1","kind":"encrypt","b64":"TUlJRTE=","subject":["李四","","","","","","","G-E1"]},)"
    R"({"sn":"S1b","kind":"sign"}]},)"
    R"({"name":"Key2","sn":"DEV2","certs":[{"sn":"S2","kind":"sign"}]}],)"
    R"("data":{"DEV1":{"b":"QUJD","t":"文本","g":"中"}}})";

// kKeys with one more member.
std::string KeysAnd(const std::string& member) {
  std::string s = kKeys;
  s.pop_back();
  return s + "," + member + "}";
}

std::string Failing(const std::string& target, const std::string& how) {
  return KeysAnd(R"("fail":{")" + target + R"(":)" + how + "}");
}

constexpr const char* kBusy = R"({"hr":-2146893802,"desc":"设备忙"})";
constexpr const char* kBusyReply = "{\"msg\":\"设备忙\",\"ret\":-2146893802}\n";
constexpr const char* kCodeOne = R"({"hr":1})";
constexpr const char* kCodeOneReply = "{\"msg\":\"\",\"ret\":1}\n";
constexpr const char* kNoDevice = "{\"msg\":\"设备不存在\",\"ret\":-1}\n";
constexpr const char* kNoCert = "{\"msg\":\"证书不存在\",\"ret\":-1}\n";
constexpr const char* kNoPkcs7 = "{\"msg\":\"生成PKCS7对象失败\",\"ret\":-1}\n";
constexpr const char* kNotConverted = "{\"msg\":\"系统错误，字符格式转换失败\",\"ret\":-1}\n";
// The JSON escape of 中, whose UTF-8 bytes the reader leaves in the text: no GBK text.
constexpr const char* kNoGbk = "\\u4e2d";

// A request of the method with the serial under `key` (none when empty) and further members.
std::string Request(const std::string& method, const char* key, const std::string& sn,
                    const std::string& more) {
  std::string members = sn.empty() ? "" : "\"" + std::string(key) + "\":\"" + sn + "\"";
  if (!more.empty()) members += (members.empty() ? "" : ",") + more;
  return method + "|{" + members + "}";
}

class P11KL : public P11Methods {};

TEST_F(P11KL, ListingOfDevicesWithTheirFirstCertificates) {
  const std::string s1 =
      R"({"certB64":"TUlJUzE=","certCN":"张三","certG":"G-S1","certNotAfter":"January, 1,2030 0:0:0",)"
      R"("certNotBefore":"March, 5,2024 14:3:7","certSN":"S1"})";
  const std::string e1 =
      R"({"certB64":"TUlJRTE=","certCN":"李四","certG":"G-E1","certNotAfter":"","certNotBefore":"",)"
      R"("certSN":"E1"})";
  const std::string dev1 = R"({"deviceName":"主钥匙","deviceSN":"DEV1","encryptCertCount":1,)"
                           R"("encryptCertInfo":)" +
                           e1 + R"(,"index":0,"signCertCount":1,"signCertInfo":)" + s1 + "}";
  const std::string dev2 =
      R"({"deviceName":"Key2","deviceSN":"DEV2","encryptCertCount":0,"index":1,"signCertCount":1,)"
      R"("signCertInfo":{"certB64":"MIIS2","certCN":"","certG":"","certNotAfter":"",)"
      R"("certNotBefore":"","certSN":"S2"}})";
  const std::string oneDevice = R"({"devices":[{"name":"Key","sn":"DEV1","certs":[)"
                                R"({"sn":"S1","kind":"sign","subject":["张三"]}]}]})";
  Run({
      {"KLListDeviceAndCert|{}", "{}", "{\"deviceCount\":0,\"msg\":\"\",\"ret\":0}\n", {}},
      // The request's keys are not looked at.
      {"KLListDeviceAndCert|{\"deviceSN\":\"DEV2\"}",
       kKeys,
       "{\"deviceCount\":2,\"deviceList\":[" + dev1 + "," + dev2 + "],\"msg\":\"\",\"ret\":0}\n",
       {"control.GetDeviceCount()", "control.GetDevice(0)", "DEV1.GetSN()", "DEV1.GetName()",
        "DEV1.GetSignCert(0)", "S1.GetCertB64()", "S1.GetSubjectItem(int:0)",
        "S1.GetSubjectItem(int:7)", "S1.GetCertSN()", "S1.GetNotBefore()", "S1.GetNotAfter()",
        "DEV1.GetEncryptCert(0)", "E1.GetCertB64()", "E1.GetSubjectItem(int:7)",
        "control.GetDevice(1)"}},
      {"KLListDeviceAndCert|",
       oneDevice,
       R"({"deviceCount":1,"deviceList":[{"deviceName":"Key","deviceSN":"DEV1",)"
       R"("encryptCertCount":0,"index":0,"signCertCount":1,"signCertInfo":{"certB64":"MIIS1",)"
       R"("certCN":"张三","certG":"","certNotAfter":"","certNotBefore":"","certSN":"S1"}}],)"
       R"("msg":"","ret":0})"
       "\n",
       {}},
      // Only an encryption certificate: its own item 7 is its certG.
      {"KLListDeviceAndCert|{}",
       R"({"devices":[{"name":"E","sn":"DEV3","certs":[{"sn":"E3","kind":"encrypt",)"
       R"("subject":["王五","","","","","","","G-E3"]}]}]})",
       R"({"deviceCount":1,"deviceList":[{"deviceName":"E","deviceSN":"DEV3",)"
       R"("encryptCertCount":1,"encryptCertInfo":{"certB64":"MIIE3","certCN":"王五",)"
       R"("certG":"G-E3","certNotAfter":"","certNotBefore":"","certSN":"E3"},"index":0,)"
       R"("signCertCount":0}],"msg":"","ret":0})"
       "\n",
       {"E3.GetSubjectItem(int:7)"}},
      // A fetch that fails ends the walk; the count stays as the control told it.
      {"KLListDeviceAndCert|{}",
       Failing("control.GetDevice(1)", kBusy),
       "{\"deviceCount\":2,\"deviceList\":[" + dev1 + "],\"msg\":\"\",\"ret\":0}\n",
       {}},
      {"KLListDeviceAndCert|{}",
       Failing("control.GetDevice(0)", kBusy),
       "{\"deviceCount\":2,\"msg\":\"\",\"ret\":0}\n",
       {},
       {"GetSN"}},
      {"KLListDeviceAndCert|{}",
       Failing("GetDeviceCount", kBusy),
       "{\"deviceCount\":0,\"msg\":\"\",\"ret\":0}\n",
       {}},
      // An unexpected failure keeps what was put, and lists nothing.
      {"KLListDeviceAndCert|{}",
       KeysAnd(R"("throw":["DEV2.GetName"])"),
       "{\"deviceCount\":2,\"msg\":\"发生异常\",\"ret\":-1}\n",
       {}},
  });
}

// Each method on a device: the control's call on success, and the replies for a serial that
// is not there (a letter case apart, or none given) and for the call failing with and
// without a description.
TEST_F(P11KL, DeviceCompositesKeyedByTheDevicesSerial) {
  struct Row {
    const char* method;
    const char* more;
    const char* op;
    const char* call;
    const char* reply;
  };
  const Row rows[] = {
      {"KLDeviceLogin", R"("pin":"1234")", "Login", R"(DEV1.Login("1234"))", "{\"ret\":0}\n"},
      {"KLDeviceUILogin", "", "UILogin", "DEV1.UILogin()", "{\"ret\":0}\n"},
      {"KLDeviceLogout", "", "Logout", "DEV1.Logout()", "{\"ret\":0}\n"},
      {"KLDeviceChangePIN", R"("oldPIN":"1","newPIN":"2")", "ChangePIN",
       R"(DEV1.ChangePIN("1","2"))", "{\"ret\":0}\n"},
      {"KLDeviceUIChangePIN", "", "UIChangePIN", "DEV1.UIChangePIN()", "{\"ret\":0}\n"},
      {"KLDeviceWriteDataB64", R"("name":"n","dataB64":"QUJD","isPrivate":1)", "WriteDataB64",
       R"(DEV1.WriteDataB64("n","QUJD",true))", "{\"ret\":0}\n"},
      {"KLDeviceReadDataB64", R"("name":"b")", "ReadDataB64", R"(DEV1.ReadDataB64("b"))",
       "{\"dataB64\":\"QUJD\",\"ret\":0}\n"},
      {"KLDeviceWriteDataText", R"("name":"t","data":"文本","isPrivate":2)", "WriteDataText",
       R"(DEV1.WriteDataText("t","文本",false))", "{\"ret\":0}\n"},
      {"KLDeviceReadDataText", R"("name":"t")", "ReadDataText", R"(DEV1.ReadDataText("t"))",
       "{\"data\":\"文本\",\"ret\":0}\n"},
      {"KLDeviceDeleteData", R"("name":"t")", "DeleteData", R"(DEV1.DeleteData("t"))",
       "{\"ret\":0}\n"},
      {"KLDeviceGenKeyPair", R"("certCN":"cn","rsaFlag":0)", "GenKeyPair",
       R"(DEV1.GenKeyPair("cn",false))", "{\"pubKeyB64\":\"PUB:cn:false\",\"ret\":0}\n"},
      {"KLDeviceImportECCKeyPair", R"("keysB64":"S0VZ")", "ImportECCKeyPair",
       R"(DEV1.ImportECCKeyPair("S0VZ"))", "{\"ret\":0}\n"},
      {"KLDeviceImportCert", R"("certB64":"Q0VSVA==","signFlag":0)", "ImportCert",
       R"(DEV1.ImportCert("Q0VSVA==",false))", "{\"ret\":0}\n"},
      {"KLDeviceOnlineFormatByURL", R"("url":"https://ra.test/f","adminPIN":"9")",
       "OnlineFormatByURL", R"(DEV1.OnlineFormatByURL("https://ra.test/f","9"))", "{\"ret\":0}\n"},
      {"KLDeviceOnlineResetPinByURL", R"("url":"u","userPIN":"8")", "OnlineResetPinByURL",
       R"(DEV1.OnlineResetPinByURL("u","8"))", "{\"ret\":0}\n"},
      {"KLDeviceOnlineUnlockPINByURL", R"("url":"u","adminPIN":"9","userPIN":"8")",
       "OnlineUnlockPINByURL", R"(DEV1.OnlineUnlockPINByURL("u","9","8"))", "{\"ret\":0}\n"},
  };
  std::vector<Case> cases;
  for (const Row& r : rows) {
    const std::string target = std::string("DEV1.") + r.op;
    cases.push_back({Request(r.method, "deviceSN", "DEV1", r.more), kKeys, r.reply, {r.call}});
    cases.push_back({Request(r.method, "deviceSN", "dev1", r.more), kKeys, kNoDevice, {}, {r.op}});
    // No serial: no look-up either.
    cases.push_back(
        {Request(r.method, "deviceSN", "", r.more), kKeys, kNoDevice, {}, {r.op, "GetDevice"}});
    cases.push_back(
        {Request(r.method, "deviceSN", "DEV1", r.more), Failing(target, kBusy), kBusyReply, {}});
    cases.push_back({Request(r.method, "deviceSN", "DEV1", r.more),
                     Failing(target, kCodeOne),
                     kCodeOneReply,
                     {}});
  }
  Run(cases);
}

TEST_F(P11KL, DeviceFlagsOutputsAndLookups) {
  auto write = [](const std::string& flag) {
    return R"(KLDeviceWriteDataB64|{"deviceSN":"DEV1","name":"n","dataB64":"QQ==")" + flag + "}";
  };
  Run({
      // isPrivate is true for 1 only; rsaFlag and signFlag for anything but 0.
      {write(R"(,"isPrivate":2)"),
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV1.WriteDataB64("n","QQ==",false))"}},
      {write(R"(,"isPrivate":-1)"),
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV1.WriteDataB64("n","QQ==",false))"}},
      {write(""), kKeys, "{\"ret\":0}\n", {R"(DEV1.WriteDataB64("n","QQ==",false))"}},
      {write(R"(,"isPrivate":true)"),
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV1.WriteDataB64("n","QQ==",true))"}},
      {R"(KLDeviceWriteDataText|{"deviceSN":"DEV1","name":"t","data":"x","isPrivate":1})",
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV1.WriteDataText("t","x",true))"}},
      {R"(KLDeviceGenKeyPair|{"deviceSN":"DEV1","certCN":"cn","rsaFlag":2})",
       kKeys,
       "{\"pubKeyB64\":\"PUB:cn:true\",\"ret\":0}\n",
       {}},
      {R"(KLDeviceGenKeyPair|{"deviceSN":"DEV1","certCN":"cn","rsaFlag":1})",
       kKeys,
       "{\"pubKeyB64\":\"PUB:cn:true\",\"ret\":0}\n",
       {}},
      {R"(KLDeviceImportCert|{"deviceSN":"DEV1","certB64":"Qw==","signFlag":-1})",
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV1.ImportCert("Qw==",true))"}},
      // An ANSI output carries the code page's bytes; a UTF-8 one the same text in UTF-8.
      {R"(KLDeviceReadDataB64|{"deviceSN":"DEV1","name":"g"})",
       kKeys,
       "{\"dataB64\":\"\xD6\xD0\",\"ret\":0}\n",
       {}},
      {R"(KLDeviceReadDataText|{"deviceSN":"DEV1","name":"g"})",
       kKeys,
       "{\"data\":\"中\",\"ret\":0}\n",
       {}},
      {R"(KLDeviceReadDataB64|{"deviceSN":"DEV1","name":"b"})",
       KeysAnd(R"("null":["ReadDataB64"])"),
       "{\"dataB64\":\"\",\"ret\":0}\n",
       {}},
      {R"(KLDeviceReadDataB64|{"deviceSN":"DEV1","name":"none"})",
       kKeys,
       "{\"msg\":\"数据不存在\",\"ret\":-2147024809}\n",
       {}},
      // Of two devices with one serial the first is used, and the walk ends there.
      {R"(KLDeviceLogin|{"deviceSN":"DUP","pin":"1"})",
       R"({"devices":[{"name":"a","sn":"DUP"},{"name":"b","sn":"DUP"}]})",
       "{\"ret\":0}\n",
       {"control.GetDevice(0)", R"(DUP.Login("1"))"},
       {"control.GetDevice(1)"}},
      // The second device is found past the first; a position that cannot be fetched ends
      // the walk.
      {R"(KLDeviceLogin|{"deviceSN":"DEV2","pin":"1"})",
       kKeys,
       "{\"ret\":0}\n",
       {R"(DEV2.Login("1"))"}},
      {R"(KLDeviceLogin|{"deviceSN":"DEV2","pin":"1"})",
       Failing("control.GetDevice(0)", kBusy),
       kNoDevice,
       {},
       {"Login"}},
      {std::string(R"(KLDeviceLogin|{"deviceSN":"DEV1","pin":")") + kNoGbk + "\"}",
       kKeys,
       kNotConverted,
       {},
       {"Login"}},
      {R"(KLDeviceLogin|{"deviceSN":12345})", kKeys, kUnknownError, {}, {"GetDevice"}},
      {R"(KLDeviceWriteDataB64|{"deviceSN":"DEV1","isPrivate":"1"})", kKeys, kUnknownError, {}},
      // A control that throws: -1 and what it described, here nothing.
      {R"(KLDeviceLogout|{"deviceSN":"DEV1"})",
       KeysAnd(R"("throw":["DEV1.Logout"])"),
       "{\"msg\":\"\",\"ret\":-1}\n",
       {}},
  });
}

// Each method on a certificate: the control's calls on success, the certificate looked for
// in the method's own list only, and the replies for a failing call.
TEST_F(P11KL, CertificateCompositesKeyedByTheCertificatesSerial) {
  struct Row {
    const char* method;
    const char* sn;     // found in the method's list
    const char* other;  // not in the method's list
    const char* more;
    std::vector<std::string> calls;
    std::string target;  // the call made to fail
    const char* reply;
  };
  const std::vector<Row> rows = {
      {"KLCertLogin",
       "S1",
       "E1",
       R"("pin":"1")",
       {R"(S1.Login("1"))"},
       "S1.Login",
       "{\"ret\":0}\n"},
      {"KLCertUILogin", "S1", "E1", "", {"S1.UILogin()"}, "S1.UILogin", "{\"ret\":0}\n"},
      {"KLCertLogout", "S1", "E1", "", {"S1.Logout()"}, "S1.Logout", "{\"ret\":0}\n"},
      {"KLCertSignText",
       "S1",
       "E1",
       R"("dataText":"abc")",
       {R"(S1.SignText("abc",1))"},
       "S1.SignText",
       "{\"ret\":0,\"signature\":\"T:S1:abc\"}\n"},
      {"KLCertSignB64",
       "S1",
       "E1",
       R"("srcB64":"QUJD")",
       {R"(S1.SignB64("QUJD",1))"},
       "S1.SignB64",
       "{\"ret\":0,\"signature\":\"S1:S1:QUJD\"}\n"},
      // Both verifications make the same call.
      {"KLCertVerifySignatureText",
       "S1",
       "E1",
       R"("data":"X","signature":"T:S1:X")",
       {R"(S1.VerifySignatureText("X","T:S1:X",1))"},
       "S1.VerifySignatureText",
       "{\"ret\":0}\n"},
      {"KLCertVerifySignatureB64",
       "S1",
       "E1",
       R"("srcB64":"X","signature":"T:S1:X")",
       {R"(S1.VerifySignatureText("X","T:S1:X",1))"},
       "S1.VerifySignatureText",
       "{\"ret\":0}\n"},
      {"KLPKCS7SignB64",
       "S2",
       "E1",
       R"("srcB64":"QUJD")",
       {"control.CreatePKCS7()", "p7#1.SetSignCert(S2)", R"(p7#1.P7SignB64(0,"QUJD",4))"},
       "p7#1.P7SignB64",
       "{\"p7Signature\":\"P7:S2:QUJD\",\"ret\":0}\n"},
      {"KLCertEncryptB64",
       "E1",
       "S1",
       R"("plainDataB64":"QUJD")",
       {R"(E1.EncryptB64("QUJD"))"},
       "E1.EncryptB64",
       "{\"cipherDataB64\":\"E:E1:QUJD\",\"ret\":0}\n"},
      {"KLCertDecryptB64",
       "E1",
       "S1",
       R"("cipherDataB64":"RQ==")",
       {R"(E1.DecryptB64("RQ=="))"},
       "E1.DecryptB64",
       "{\"plainDataB64\":\"D:E1:RQ==\",\"ret\":0}\n"},
      {"KLPKCS7UnEnvelopB64",
       "E1",
       "S1",
       R"("envelopedDataB64":"RU5W")",
       {"control.CreatePKCS7()", "p7#1.SetDecryptCert(E1)", R"(p7#1.UnEnvelopB64("RU5W"))"},
       "p7#1.UnEnvelopB64",
       "{\"b64data\":\"OPEN:E1:RU5W\",\"ret\":0}\n"},
      // The whole list holds both kinds.
      {"KLCertGetSubjectItem",
       "E1",
       "S9",
       R"("index":7)",
       {"E1.GetSubjectItem(int:7)"},
       "E1.GetSubjectItem",
       "{\"content\":\"G-E1\",\"ret\":0}\n"},
      {"KLCertGetIssuerItem",
       "S1",
       "S9",
       R"("index":0)",
       {"S1.GetIssuerItem(int:0)"},
       "S1.GetIssuerItem",
       "{\"content\":\"CA\",\"ret\":0}\n"},
      {"KLCertGetCertExtensionByOid",
       "S1",
       "S9",
       R"("oid":"1.2.3")",
       {R"(S1.GetCertExtensionByOid("1.2.3"))"},
       "S1.GetCertExtensionByOid",
       "{\"certInfo\":\"扩展\",\"ret\":0}\n"},
      {"KLCertGetCertExtensionByOidB64",
       "S1",
       "S9",
       R"("oid":"1.2.3")",
       {R"(S1.GetCertExtensionByOidB64("1.2.3"))"},
       "S1.GetCertExtensionByOidB64",
       "{\"certInfo\":\"5omp5bGV\",\"ret\":0}\n"},
  };
  std::vector<Case> cases;
  for (const Row& r : rows) {
    const std::string op = r.target.substr(r.target.find('.') + 1);
    cases.push_back({Request(r.method, "certSN", r.sn, r.more), kKeys, r.reply, r.calls});
    cases.push_back(
        {Request(r.method, "certSN", r.other, r.more), kKeys, kNoCert, {}, {op, "CreatePKCS7"}});
    cases.push_back(
        {Request(r.method, "certSN", "", r.more), kKeys, kNoCert, {}, {op, "GetDeviceCount"}});
    cases.push_back(
        {Request(r.method, "certSN", r.sn, r.more), Failing(r.target, kBusy), kBusyReply, {}});
    cases.push_back({Request(r.method, "certSN", r.sn, r.more),
                     Failing(r.target, kCodeOne),
                     kCodeOneReply,
                     {}});
  }
  Run(cases);
}

TEST_F(P11KL, CertificateLookupsAndTexts) {
  Run({
      // No index asks for item 0, a Chinese common name coming back in UTF-8; a signature,
      // an ANSI output, carries the code page's bytes.
      {R"(KLCertGetSubjectItem|{"certSN":"S1"})",
       kKeys,
       "{\"content\":\"张三\",\"ret\":0}\n",
       {"S1.GetSubjectItem(int:0)"}},
      {R"(KLCertSignText|{"certSN":"S1","dataText":"中文"})",
       kKeys,
       "{\"ret\":0,\"signature\":\"T:S1:\xD6\xD0\xCE\xC4\"}\n",
       {R"(S1.SignText("中文",1))"}},
      {R"(KLCertGetSubjectItem|{"certSN":"S1","index":"1"})", kKeys, kUnknownError, {}},
      {R"(KLCertSignB64|{"certSN":"s1","srcB64":"QUJD"})", kKeys, kNoCert, {}, {"SignB64"}},
      // A position of the list that cannot be fetched ends the walk.
      {R"(KLCertSignB64|{"certSN":"S2","srcB64":"QUJD"})",
       Failing("control.GetSignCert(0)", kBusy),
       kNoCert,
       {},
       {"SignB64"}},
      {R"(KLCertSignB64|{"certSN":"S1b","srcB64":"QUJD"})",
       kKeys,
       "{\"ret\":0,\"signature\":\"S1:S1b:QUJD\"}\n",
       {}},
      {std::string(R"(KLCertSignB64|{"certSN":"S1","srcB64":")") + kNoGbk + "\"}",
       kKeys,
       kNotConverted,
       {},
       {"SignB64"}},
      {R"(KLCertSignB64|{"certSN":"S1","srcB64":"QUJD"})",
       KeysAnd(R"("throw":["S1.SignB64"])"),
       "{\"msg\":\"\",\"ret\":-1}\n",
       {}},
  });
}

TEST_F(P11KL, Pkcs7SignVerifyEnvelopAndOpen) {
  const std::string envelop = R"(KLPKCS7EnvelopB64|{"srcDataB64":"QUJD")";
  const std::string noRecipient = "{\"msg\":\"没有接收者证书\",\"ret\":-2147024809}\n";
  const std::string noPkcs7 = KeysAnd(R"("null":["CreatePKCS7"])");
  Run({
      {R"(KLPKCS7VerifyB64|{"p7Signature":"P7:S1:QUJD","certSN":"none"})",
       kKeys,
       "{\"result\":-1,\"ret\":0}\n",
       {"control.CreatePKCS7()", R"(p7#1.P7VerifyB64("P7:S1:QUJD"))"},
       {"GetCertSN"}},
      {R"(KLPKCS7VerifyB64|{"p7Signature":"QUJD"})", kKeys, "{\"result\":0,\"ret\":0}\n", {}},
      {R"(KLPKCS7VerifyB64|{"p7Signature":"QUJD"})", Failing("P7VerifyB64", kBusy), kBusyReply, {}},
      // Recipients in list order, a null one as an empty text.
      {envelop + R"(,"certs":[{"cert":"A"},null,{"cert":"B"}]})",
       kKeys,
       "{\"envelopedDataB64\":\"ENV:A,,B:QUJD\",\"ret\":0}\n",
       {"control.CreatePKCS7()", "p7#1.ClearCerts()", R"(p7#1.AddCert("A"))", R"(p7#1.AddCert(""))",
        R"(p7#1.AddCert("B"))", R"(p7#1.EnvelopB64("QUJD",0))"}},
      // No array: no recipient, and the envelope is still asked for.
      {envelop + "}", kKeys, noRecipient, {R"(p7#1.EnvelopB64("QUJD",0))"}, {"AddCert"}},
      {envelop + R"(,"certs":{"cert":"A"}})",
       kKeys,
       noRecipient,
       {R"(p7#1.EnvelopB64("QUJD",0))"},
       {"AddCert"}},
      {envelop + R"(,"certs":[{"cert":"A"},"B"]})", kKeys, kUnknownError, {}, {"CreatePKCS7"}},
      {envelop + R"(,"certs":[{"cert":7}]})", kKeys, kUnknownError, {}, {"CreatePKCS7"}},
      // What adding answers is not looked at.
      {envelop + R"(,"certs":[{"cert":"A"}]})",
       Failing("AddCert", kBusy),
       noRecipient,
       {R"(p7#1.EnvelopB64("QUJD",0))"}},
      {std::string(R"(KLPKCS7EnvelopB64|{"srcDataB64":")") + kNoGbk +
           R"(","certs":[{"cert":"A"}]})",
       kKeys,
       kNotConverted,
       {},
       {"CreatePKCS7"}},
      // No PKCS#7 object: the same text for all four.
      {R"(KLPKCS7SignB64|{"certSN":"S1","srcB64":"QUJD"})", noPkcs7, kNoPkcs7, {}, {"SetSignCert"}},
      {R"(KLPKCS7VerifyB64|{"p7Signature":"P7:"})", noPkcs7, kNoPkcs7, {}},
      {envelop + R"(,"certs":[{"cert":"A"}]})", noPkcs7, kNoPkcs7, {}, {"AddCert"}},
      {R"(KLPKCS7UnEnvelopB64|{"certSN":"E1","envelopedDataB64":"RU5W"})",
       noPkcs7,
       kNoPkcs7,
       {},
       {"SetDecryptCert"}},
  });
}

TEST_F(P11KL, WithoutTheControlEachFamilyAnswersTheInitError) {
  ASSERT_TRUE(p11control::UnregisterTestControl());
  const std::string failed = "{\"msg\":\"组件初始化错误\",\"ret\":-1}\n";
  Run({
      {"KLListDeviceAndCert|{}", kKeys, failed, {}},
      {R"(KLDeviceLogin|{"deviceSN":"DEV1"})", kKeys, failed, {}},
      {R"(KLCertLogin|{"certSN":"S1"})", kKeys, failed, {}},
      {R"(KLPKCS7VerifyB64|{"p7Signature":"P7:"})", kKeys, failed, {}},
  });
}

// The soft device through the test plug-in of the frame, which shows the binding's
// selections beside the P11 plug-in's methods.
TEST_F(P11KL, ASoftDeviceIsLoggedIntoAndBecomesTheCurrentDevice) {
  auto device = [&](PluginHost& host) {
    Json::Value v;
    std::string errs;
    const std::string text = Call(host, "Selections|");
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
    return v["device"].asString();
  };
  const std::string keys = R"({"soft":"SOFT7","devices":[{"name":"Key","sn":"DEV1"},)"
                           R"({"name":"Soft","sn":"SOFT7"}],"select":{"SelectDevice":0}})";
  Script(keys);
  {
    PluginHost host(MW_FRAME_TEST_PLUGIN);
    ASSERT_TRUE(host.ok()) << host.error();
    EXPECT_EQ(Call(host, "P11.KLDeviceCreateSM2SoftDevice|{\"deviceSN\":\"DEV1\"}"),
              "{\"deviceID\":\"SOFT7\",\"ret\":0}\n");
    const std::string log = p11control::CallLog(MW_TEST_P11CONTROL);
    EXPECT_EQ(p11control::MissingCall(log, {"control.CreateSM2SoftDevice()",
                                            R"(SOFT7.Login("640917"))", "SOFT7.GetSN()"}),
              "")
        << log;
    EXPECT_EQ(device(host), "SOFT7");
  }
  std::string failing = keys;
  failing.pop_back();
  Script(failing + R"(,"fail":{"SOFT7.Login":{"hr":-2147467259,"desc":"PIN码错误"}}})");
  PluginHost host(MW_FRAME_TEST_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(Call(host, "SelectDevice|"), "{\"ret\":0}\n");
  EXPECT_EQ(Call(host, "P11.KLDeviceCreateSM2SoftDevice|"),
            "{\"msg\":\"PIN码错误\",\"ret\":-2147467259}\n");
  EXPECT_EQ(device(host), "DEV1");
}

}  // namespace
}  // namespace mw::testing::pluginhost
