// The wrappers of the control's operations, family by family, over the test control: each
// case runs wrappers on a binding of its own and gives what they answer and the calls the
// control must have seen, with their exact arguments.
#include "plugins/p11/wrappers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/registry.h"
#include "plugins/frame/base64.h"
#include "plugins/p11/text.h"
#include "testing/p11control/p11control.h"
#include "testing/support/temp_dirs.h"

namespace plugins::p11::wrap {
namespace {

namespace fs = std::filesystem;

// "DEV1" (named 国密Key) with a signing certificate S1 and an encryption certificate E1,
// "DEV2" with an RSA signing certificate R1; a certificate L1 in no device.
constexpr const char* kKeys =
    R"({"devices":[{"name":"国密Key","sn":"DEV1","certs":[)"
    R"({"sn":"S1","kind":"sign","b64":"TUlJUzE=","subject":["张三","Org"],"issuer":["CA"],)"
    R"("ext":{"1.2.3":"扩展"},"extB64":{"1.2.3":"5omp5bGV"},"logined":true,)"
    R"("notBefore":45356.3382986111,"notAfter":46000.5},)"
    R"({"sn":"E1","kind":"encrypt","b64":"TUlJRTE=","subject":["张三"]}]},)"
    R"({"name":"RSA","sn":"DEV2","certs":[)"
    R"({"sn":"R1","kind":"sign","b64":"TUlJUjE=","subject":["李四"],"rsa":true,"notBefore":45000}]}],)"
    R"("certs":[{"sn":"L1","b64":"TUlJTDE="}])";

std::string KeysAnd(const std::string& member) { return std::string(kKeys) + "," + member + "}"; }
std::string Keys() { return std::string(kKeys) + "}"; }

// An output of a wrapper, read once the wrapper has run (arguments are evaluated in no fixed
// order, so R holds references).
struct Out {
  Out(const std::string& s) : text(&s) {}
  Out(const int32_t& n) : number(&n) {}
  Out(const RegValue& v) : reg(&v) {}
  std::string Show() const {
    if (text) return *text;
    if (number) return std::to_string(*number);
    if (const auto* n = std::get_if<int32_t>(reg)) return std::to_string(*n);
    if (const auto* t = std::get_if<std::string>(reg)) return *t;
    return "none";
  }
  const std::string* text = nullptr;
  const int32_t* number = nullptr;
  const RegValue* reg = nullptr;
};

// What a wrapper answered: its result, its outputs in brackets, its message when there is one.
std::string R(int32_t rc, const std::string& msg, std::initializer_list<Out> outs = {}) {
  std::string s = std::to_string(rc);
  for (const auto& o : outs) s += " [" + o.Show() + "]";
  if (!msg.empty()) s += " msg=" + msg;
  return s;
}

// Texts joined in the order written: the operands of << are evaluated from left to right.
struct Cat {
  std::string s;
  Cat& operator<<(const std::string& t) {
    s += t;
    return *this;
  }
  operator std::string() const { return s; }
};

std::string SerialOf(const ObjectPtr& object, const Operation& op) {
  Variant v;
  return Invoke(object, op, {}, &v) == 0 ? BstrToAnsi(v.bstr()) : "";
}

// The selections kept: signing, current and encryption certificate, current device.
std::string Kept(P11Control& b) {
  return "sign=" + SerialOf(b.signCert, cert::GetCertSN) +
         " cur=" + SerialOf(b.currentCert, cert::GetCertSN) +
         " enc=" + SerialOf(b.encryptCert, cert::GetCertSN) +
         " dev=" + SerialOf(b.currentDevice, device::GetSN);
}

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mw::testing::support::MakeTempDir(::testing::TempDir(), "p11wrap-");
    ASSERT_FALSE(dir_.empty());
    ::setenv("MW_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
    ::setenv("MW_TEST_P11CONTROL_SCRIPT", (dir_ + "/script.json").c_str(), 1);
    ASSERT_TRUE(mw::testing::p11control::RegisterTestControl(MW_TEST_P11CONTROL));
  }
  void TearDown() override {
    ::unsetenv("MW_REGISTRY_ROOT");
    ::unsetenv("MW_TEST_P11CONTROL_SCRIPT");
  }
  void Script(const std::string& json) {
    std::ofstream(dir_ + "/script.json", std::ios::trunc) << json;
  }

  struct Case {
    const char* what;
    std::string script;
    std::function<std::string(P11Control&)> run;
    std::string want;
    std::vector<std::string> calls;      // in this order, among others
    std::vector<std::string> notCalled;  // operations no line may name
  };

  void Run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      Script(c.script);
      P11Control b;
      mw::testing::p11control::ResetControl(MW_TEST_P11CONTROL);
      EXPECT_EQ(c.run(b), c.want) << c.what;
      const std::string log = mw::testing::p11control::CallLog(MW_TEST_P11CONTROL);
      EXPECT_EQ(mw::testing::p11control::MissingCall(log, c.calls), "") << c.what << "\n" << log;
      for (const auto& op : c.notCalled) {
        EXPECT_EQ(log.find("." + op + "("), std::string::npos) << c.what << ": " << op;
      }
    }
  }

  std::string dir_;
};

TEST_F(Wrappers, SelectionAndListing) {
  const std::string mobile = R"({"devices":[{"name":"Key","sn":"D0"},)"
                             R"({"name":"KelmoCA手机国密数字证书设备","sn":"M1"},)"
                             R"({"name":"KelmoCA手机国密数字证书设备","sn":"M2"}]})";
  std::string m;
  int32_t n = 0;
  std::string sn, name;
  CertLists l;
  Run({
      {"counts",
       Keys(),
       [&](P11Control& b) {
         std::string s;
         for (auto* f : {GetDeviceCount, GetSignCertCount, GetCertCount}) {
           s += R(f(b, n, m), m, {n}) + ";";
         }
         return s;
       },
       "0 [2];0 [2];0 [3];",
       {},
       {}},
      {"device by index",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDevice(b, 1, sn, name, m), m, {sn, name}) << " " << Kept(b);
       },
       "0 [DEV2] [RSA] sign= cur= enc= dev=DEV2",
       {"control.GetDevice(1)"},
       {}},
      {"device name in UTF-8",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDevice(b, 0, sn, name, m), m, {sn, name});
       },
       "0 [DEV1] [国密Key]",
       {},
       {}},
      {"negative device index",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDevice(b, -1, sn, name, m), m, {sn, name});
       },
       "-1 [] [] msg=参数错误",
       {},
       {"GetDevice"}},
      {"device index out of range",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDevice(b, 7, sn, name, m), m, {sn, name}) << " " << Kept(b);
       },
       "-2147024809 [] [] sign= cur= enc= dev=",
       {},
       {}},
      {"signing certificate lists",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetCertList(b, l, m), m, {l.certs, l.serials, l.names});
       },
       "0 [TUlJUzE=;TUlJUjE=] [S1;R1] [张三;李四]",
       {"S1.GetCertSN()", "S1.GetCertB64()", "S1.GetSubjectItem(int:0)"},
       {}},
      {"encryption certificate lists",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetEncryptCertList(b, l, m), m, {l.certs, l.serials, l.names});
       },
       "0 [TUlJRTE=] [E1] [张三]",
       {},
       {}},
      {"a failing certificate keeps what came before it",
       KeysAnd(R"("fail":{"R1.GetCertB64":{"hr":-2147467259,"desc":"读取失败"}})"),
       [&](P11Control& b) {
         return Cat() << R(GetCertList(b, l, m), m, {l.certs, l.serials, l.names});
       },
       "-2147467259 [TUlJUzE=] [S1] [张三] msg=读取失败",
       {},
       {}},
      {"an empty answer ends the lists",
       KeysAnd(R"("null":["GetSubjectItem"])"),
       [&](P11Control& b) {
         return Cat() << R(GetCertList(b, l, m), m, {l.certs, l.serials, l.names});
       },
       "0 [] [] []",
       {},
       {}},
      {"mobile device: one at most",
       mobile,
       [&](P11Control& b) { return Cat() << R(GetSKFMobileDevCount(b, n, m), m, {n}); },
       "0 [1]",
       {"M1.GetName()"},
       {}},
      {"no mobile device",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetSKFMobileDevCount(b, n, m), m, {n}); },
       "0 [0]",
       {},
       {}},
      {"signing certificate among the other devices",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(SelectSignCertFilterDevice(b, BstrToAnsi(u";国密Key;;"), m), m) << " "
                      << Kept(b);
       },
       "0 sign=R1 cur=R1 enc= dev=",
       {"control.AddIgnoreDevice(\"国密Key\")", "control.SelectSignCert()",
        "control.DeleteIgnoreDevice(\"国密Key\")"},
       {}},
      {"the ignored devices are taken back after a failed choice",
       KeysAnd(R"("fail":{"SelectSignCert":{"hr":-2147023673,"desc":"取消"}})"),
       [&](P11Control& b) { return Cat() << R(SelectSignCertFilterDevice(b, "A;B", m), m); },
       "-2147023673 msg=取消",
       {"control.AddIgnoreDevice(\"A\")", "control.AddIgnoreDevice(\"B\")",
        "control.SelectSignCert()", "control.DeleteIgnoreDevice(\"A\")",
        "control.DeleteIgnoreDevice(\"B\")"},
       {}},
      {"signing certificate by index",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetSignCert(b, 1, m), m) << " " << Kept(b); },
       "0 sign=R1 cur=R1 enc= dev=",
       {"control.GetSignCert(1)"},
       {}},
      {"selections",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(SelectCryptCert(b, m), m) << R(SelectDevice(b, m), m)
                      << R(SelectSignCert(b, m), m) << " " << Kept(b);
       },
       "000 sign=S1 cur=S1 enc=E1 dev=DEV1",
       {},
       {}},
      {"ignored devices",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(AddIgnoreDevice(b, BstrToAnsi(u"某设备"), m), m)
                      << R(DeleteAllIgnoreDevice(b, m), m);
       },
       "00",
       {"control.AddIgnoreDevice(\"某设备\")", "control.DeleteAllIgnoreDevice()"},
       {}},
      {"reload: the second reload decides",
       KeysAnd(R"("fail":{"ReloadDevice":{"hr":-2147467259,"desc":"x"}})"),
       [&](P11Control& b) { return Cat() << R(ReloadDevice(b, m), m); },
       "0",
       {"control.ReloadDevice()", "control.ReloadDevice2()"},
       {}},
      {"reload fails",
       KeysAnd(R"("fail":{"ReloadDevice2":{"hr":-2147467259,"desc":"重载失败"}})"),
       [&](P11Control& b) { return Cat() << R(ReloadDevice(b, m), m); },
       "-2147467259 msg=重载失败",
       {},
       {}},
      {"every certificate out of the store",
       KeysAnd(R"("fail":{"E1.DeleteFromCertStore":{"hr":-1}})"),
       [&](P11Control& b) { return Cat() << R(DeleteFromCertStore(b, m), m); },
       "0",
       {"S1.DeleteFromCertStore()", "E1.DeleteFromCertStore()", "R1.DeleteFromCertStore()",
        "control.ReloadDevice()"},
       {}},
      {"a soft device logged in with the default PIN",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(CreateSM2SoftDevice(b, sn, m), m, {sn}) << " " << Kept(b);
       },
       "0 [SOFT0001] sign= cur= enc= dev=SOFT0001",
       {"control.CreateSM2SoftDevice()", "SOFT0001.Login(\"640917\")", "SOFT0001.GetSN()"},
       {}},
      {"a soft device whose login fails",
       KeysAnd(R"("soft":"SOFT9","fail":{"SOFT9.Login":{"hr":-2147467259,"desc":"PIN码错误"}})"),
       [&](P11Control& b) {
         return Cat() << R(CreateSM2SoftDevice(b, sn, m), m, {sn}) << " " << Kept(b);
       },
       "-2147467259 [SOFT9] msg=PIN码错误 sign= cur= enc= dev=",
       {},
       {}},
  });
}

TEST_F(Wrappers, TheDefaultPinIsASetting) {
  namespace reg = platform::registry;
  auto key = reg::Key::CreateOrOpen(reg::Hive::CurrentUser, "SOFTWARE\\Zavro\\KLWSMsgAPI_P11");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString("DefaultSoftDevicePin", "271828"));
  std::string sn, m;
  Run({{"from the registry",
        Keys(),
        [&](P11Control& b) { return Cat() << R(CreateSM2SoftDevice(b, sn, m), m, {sn}); },
        "0 [SOFT0001]",
        {"SOFT0001.Login(\"271828\")"},
        {}}});
}

TEST_F(Wrappers, LoginAndPin) {
  std::string m;
  int32_t result = 0;
  const std::string noDevice = R"({"devices":[{"name":"K","sn":"D","certs":[)"
                               R"({"sn":"S9","kind":"sign","nodevice":true}]}]})";
  Run({
      {"login on the signing certificate",
       Keys(),
       [&](P11Control& b) { return Cat() << R(Login(b, "1234", m), m) << " " << Kept(b); },
       "0 sign=S1 cur=S1 enc= dev=",
       {"control.SelectSignCert()", "S1.Login(\"1234\")"},
       {}},
      {"an encryption certificate does not do for a login",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(SelectCryptCert(b, m), m) << R(Login(b, "1", m), m);
       },
       "00",
       {"control.SelectCryptCert()", "control.SelectSignCert()", "S1.Login(\"1\")"},
       {}},
      {"dialog login on whichever certificate is current",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(SelectSignCert(b, m), m) << R(SelectCryptCert(b, m), m)
                      << R(UILogin(b, m), m);
       },
       "000",
       {"E1.UILogin()"},
       {}},
      {"dialog login when the current certificate went with its device",
       KeysAnd(R"("select":{"SelectSignCert":1})"),
       [&](P11Control& b) {
         Cat out;
         out << R(SelectSignCert(b, m), m) << R(SelectCryptCert(b, m), m);
         Script(R"({"devices":[{"sn":"DEV1","valid":false,"certs":[{"sn":"E1","kind":"encrypt"}]},)"
                R"({"sn":"DEV2","certs":[{"sn":"R1","kind":"sign"}]}]})");
         return out << R(UILogin(b, m), m) << " " << Kept(b);
       },
       "00-1 msg=证书不存在 sign=R1 cur= enc= dev=",
       {},
       {"UILogin"}},
      {"CSP login",
       Keys(),
       [&](P11Control& b) { return Cat() << R(CspLogin(b, "9", m), m); },
       "0",
       {"S1.CspLogin(\"9\")"},
       {}},
      {"logout of the current certificate",
       Keys(),
       [&](P11Control& b) { return Cat() << R(Logout(b, m), m); },
       "0",
       {"control.SelectCert()", "S1.Logout()"},
       {}},
      {"PIN change on the signing certificate's device",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(ChangePIN(b, "old", BstrToAnsi(u"新"), m), m) << R(UIChangePIN(b, m), m);
       },
       "00",
       {"S1.GetDevice()", "DEV1.ChangePIN(\"old\",\"新\")", "DEV1.UIChangePIN()"},
       {}},
      {"no device: nothing changed",
       noDevice,
       [&](P11Control& b) {
         return Cat() << R(ChangePIN(b, "a", "b", m), m) << R(UIChangePIN(b, m), m);
       },
       "00",
       {},
       {"ChangePIN", "UIChangePIN"}},
      {"logged in by name",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(IsCertLogined(b, BstrToAnsi(u"张三"), result, m), m, {result})
                      << R(IsCertLogined(b, BstrToAnsi(u"李四"), result, m), m, {result});
       },
       "0 [-1]0 [0]",
       {"S1.IsLogined()", "R1.IsLogined()"},
       {}},
      {"login by serial, no dialog",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(UnUICertLogin(b, "R1", "pw", m), m) << R(UnUICertLogout(b, "S1", m), m);
       },
       "00",
       {"R1.Login(\"pw\")", "S1.Logout()"},
       {}},
      {"login by serial: refusals",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(UnUICertLogin(b, "E1", "pw", m), m) << ";"
                      << R(UnUICertLogin(b, "R1", "", m), m) << ";"
                      << R(UnUICertLogout(b, "", m), m);
       },
       "-1 msg=证书不存在;-1 msg=参数不正确;-1 msg=参数不正确",
       {},
       {"Login", "Logout"}},
      {"login by serial without signing certificates",
       R"({"devices":[{"sn":"D"}]})",
       [&](P11Control& b) { return Cat() << R(UnUICertLogin(b, "R1", "pw", m), m); },
       "-1 msg=证书不存在",
       {},
       {}},
  });
}

TEST_F(Wrappers, DigestChoices) {
  std::string m, digest, used;
  auto digestOf = [&](const char* sn, const char* name) {
    return [&, sn, name](P11Control& b) {
      return Cat() << R(Digest(b, "QUJD", sn, name, digest, used, m), m, {digest, used});
    };
  };
  Run({
      {"sm3 by name",
       Keys(),
       digestOf("", "sm3"),
       "0 [H2:QUJD] [sm3]",
       {"utility.Digest(\"QUJD\",2)"},
       {}},
      {"sha1 by name",
       Keys(),
       digestOf("", "sha1"),
       "0 [H1:QUJD] [sha1]",
       {"utility.Digest(\"QUJD\",1)"},
       {}},
      {"another name", Keys(), digestOf("", "md5"), "-1 [] [] msg=参数不正确", {}, {"Digest"}},
      {"an RSA key takes sha1",
       Keys(),
       digestOf("R1", "sm3"),
       "0 [H1:QUJD] [sha1]",
       {"R1.IsRSA()", "utility.Digest(\"QUJD\",1)"},
       {}},
      {"an SM2 key takes sm3", Keys(), digestOf("S1", ""), "0 [H2:QUJD] [sm3]", {}, {}},
      {"a serial no signing certificate has",
       Keys(),
       digestOf("L1", "sm3"),
       "-1 [] [] msg=证书不存在",
       {},
       {}},
      {"no data",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(Digest(b, "", "", "sm3", digest, used, m), m, {digest, used});
       },
       "-1 [] [] msg=参数不正确",
       {},
       {}},
  });
}

TEST_F(Wrappers, DeviceSerialInItsFourVariants) {
  std::string m, sn;
  const std::string none = KeysAnd(R"("select":{"SelectDevice":-1})");
  Run({
      {"by index",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByIndex(b, 1, sn, m), m, {sn}) << " " << Kept(b);
       },
       "0 [DEV2] sign= cur= enc= dev=",
       {"control.GetDevice(1)", "DEV2.GetSN()"},
       {}},
      {"by an index past the devices",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetDeviceSNByIndex(b, 2, sn, m), m, {sn}); },
       "-1 [] msg=设备不存在",
       {},
       {}},
      {"by a negative index: the current selection",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByIndex(b, -1, sn, m), m, {sn}) << " " << Kept(b);
       },
       "0 [DEV1] sign= cur= enc= dev=DEV1",
       {"control.SelectDevice()"},
       {}},
      {"by a negative index after a certificate was chosen",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetSignCert(b, 1, m), m) << R(GetDeviceSNByIndex(b, -1, sn, m), m, {sn});
       },
       "00 [DEV2]",
       {"R1.GetDevice()"},
       {"SelectDevice"}},
      {"by certificate serial",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetDeviceSNByCertSN(b, "E1", sn, m), m, {sn}); },
       "0 [DEV1]",
       {},
       {}},
      {"by an unknown certificate serial",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetDeviceSNByCertSN(b, "X", sn, m), m, {sn}); },
       "-1 [] msg=设备不存在",
       {},
       {}},
      {"by an empty certificate serial",
       none,
       [&](P11Control& b) { return Cat() << R(GetDeviceSNByCertSN(b, "", sn, m), m, {sn}); },
       "0 []",
       {"control.SelectDevice()"},
       {}},
      {"by certificate",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByCertB64(b, "TUlJUjE=", sn, m), m, {sn});
       },
       "0 [DEV2]",
       {"control.CreateCertFromB64(\"TUlJUjE=\")", "R1.GetCertSN()"},
       {}},
      {"by a certificate in no device",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByCertB64(b, "TUlJTDE=", sn, m), m, {sn});
       },
       "-1 [] msg=设备不存在",
       {},
       {}},
      {"by a text that is no certificate",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByCertB64(b, "bm9wZQ==", sn, m), m, {sn});
       },
       "-1 [] msg=证书内容不正确",
       {},
       {}},
      {"by a certificate without a serial",
       KeysAnd(R"("null":["GetCertSN"])"),
       [&](P11Control& b) {
         return Cat() << R(GetDeviceSNByCertB64(b, "TUlJUjE=", sn, m), m, {sn});
       },
       "-1 [] msg=证书内容不正确",
       {},
       {}},
      {"by an empty certificate",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetDeviceSNByCertB64(b, "", sn, m), m, {sn}); },
       "0 [DEV1]",
       {"control.SelectDevice()"},
       {}},
      {"the current device",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetDevice(b, 1, sn, sn, m), m) << R(GetDeviceSN(b, sn, m), m, {sn});
       },
       "00 [DEV2]",
       {},
       {"SelectDevice"}},
      {"no current device: one is chosen",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetDeviceSN(b, sn, m), m, {sn}); },
       "0 [DEV1]",
       {"control.SelectDevice()"},
       {}},
      {"none chosen",
       none,
       [&](P11Control& b) { return Cat() << R(GetDeviceSN(b, sn, m), m, {sn}); },
       "0 []",
       {},
       {}},
  });
}

TEST_F(Wrappers, CertificateInformation) {
  std::string m, out;
  int32_t result = 0;
  Run({
      {"subject items in UTF-8",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetSubjectItem(b, 0, out, m), m, {out}) << ";"
                      << R(GetSubjectItem(b, 1, out, m), m, {out});
       },
       "0 [张三];0 [Org]",
       {"control.SelectCert()", "S1.GetSubjectItem(int:0)", "S1.GetSubjectItem(int:1)"},
       {}},
      {"issuer item",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetIssuerItem(b, 0, out, m), m, {out}); },
       "0 [CA]",
       {"S1.GetIssuerItem(int:0)"},
       {}},
      {"item past the end",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetIssuerItem(b, 3, out, m), m, {out}); },
       "-2147024809 []",
       {},
       {}},
      {"items of a certificate in Base64, selections unchanged",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetSubjectItemFromCertB64(b, "TUlJUjE=", 0, out, m), m, {out}) << ";"
                      << R(GetIssuerItemFromCertB64(b, "bm9wZQ==", 0, out, m), m, {out}) << " "
                      << Kept(b);
       },
       "0 [李四];-2147024809 [] msg=证书格式错误 sign= cur= enc= dev=",
       {},
       {"SelectCert"}},
      {"extensions",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetCertExtensionByOid(b, "1.2.3", out, m), m, {out}) << ";"
                      << R(GetCertExtensionByOidB64(b, "1.2.3", out, m), m, {out}) << ";"
                      << R(GetCertExtensionByOid(b, "9.9", out, m), m, {out});
       },
       "0 [扩展];0 [5omp5bGV];-2147024809 [] msg=没有该扩展项",
       {"S1.GetCertExtensionByOid(\"1.2.3\")", "S1.GetCertExtensionByOidB64(\"1.2.3\")"},
       {}},
      {"extensions of a certificate in Base64",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetCertExtensionByOidFromCertB64(b, "TUlJUzE=", "1.2.3", out, m), m,
                           {out})
                      << ";"
                      << R(GetCertExtensionByOidB64FromCertB64(b, "TUlJUzE=", "1.2.3", out, m), m,
                           {out})
                      << " " << Kept(b);
       },
       "0 [扩展];0 [5omp5bGV] sign= cur= enc= dev=",
       {},
       {}},
      {"certificate and serial",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetCertB64(b, out, m), m, {out}) << R(GetCertSN(b, out, m), m, {out});
       },
       "0 [TUlJUzE=]0 [S1]",
       {},
       {}},
      {"dates of signCert",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetSignCertNotBefore(b, -1, out, m), m, {out}) << ";"
                      << R(GetSignCertNotAfter(b, -1, out, m), m, {out}) << " " << Kept(b);
       },
       "0 [March, 5,2024 8:7:9];0 [December, 9,2025 12:0:0] sign=S1 cur=S1 enc= dev=",
       {"control.SelectSignCert()"},
       {}},
      {"date of a signing certificate by index, nothing kept",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GetSignCertNotBefore(b, 1, out, m), m, {out}) << " " << Kept(b);
       },
       "0 [March, 15,2023 0:0:0] sign= cur= enc= dev=",
       {"control.GetSignCert(1)", "R1.GetNotBefore()"},
       {"SelectSignCert"}},
      {"a certificate without that date",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GetSignCertNotAfter(b, 1, out, m), m, {out}); },
       "-2147467259 []",
       {},
       {}},
      {"certificates by name",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(IsCertOnline(b, BstrToAnsi(u"李四"), result, m), m, {result})
                      << R(IsCertOnline(b, "x", result, m), m, {result});
       },
       "0 [-1]0 [0]",
       {},
       {}},
      {"no certificate at all",
       R"({"devices":[{"sn":"D"}]})",
       [&](P11Control& b) { return Cat() << R(IsCertOnline(b, "x", result, m), m, {result}); },
       "0 [0]",
       {},
       {}},
  });
}

TEST_F(Wrappers, DeviceDataAndKeys) {
  std::string m, out;
  const std::string noDevice = R"({"devices":[{"name":"K","sn":"D","certs":[)"
                               R"({"sn":"S9","kind":"sign","nodevice":true}]}]})";
  const std::string none = KeysAnd(R"("select":{"SelectDevice":-1})");
  Run({
      {"text data",
       Keys(),
       [&](P11Control& b) {
         const std::string n = BstrToAnsi(u"名字");
         return Cat() << R(WriteDataText(b, n, BstrToAnsi(u"值"), 1, m), m) << ";"
                      << R(ReadDataText(b, n, out, m), m, {out});
       },
       "0;0 [值]",
       {"S1.GetDevice()", "DEV1.WriteDataText(\"名字\",\"值\",true)",
        "DEV1.ReadDataText(\"名字\")"},
       {}},
      {"Base64 data, private only for 1",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(WriteDataB64(b, "n", "QUJD", 2, m), m) << ";"
                      << R(ReadDataB64(b, "n", out, m), m, {out}) << ";"
                      << R(DeleteData(b, "n", m), m) << ";"
                      << R(ReadDataB64(b, "n", out, m), m, {out});
       },
       "0;0 [QUJD];0;-2147024809 [] msg=数据不存在",
       {"DEV1.WriteDataB64(\"n\",\"QUJD\",false)", "DEV1.DeleteData(\"n\")"},
       {}},
      {"no device behind the signing certificate",
       noDevice,
       [&](P11Control& b) {
         return Cat() << R(ReadDataText(b, "n", out, m), m, {out}) << ";"
                      << R(WriteDataB64(b, "n", "QQ==", 1, m), m) << ";"
                      << R(DeleteData(b, "n", m), m);
       },
       "-1 [] msg=设备不存在;-1 msg=设备不存在;-1 msg=设备不存在",
       {},
       {"WriteDataB64", "DeleteData"}},
      {"key pair on the current selection's device",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GenKeyPair(b, "", "cn", 5, out, m), m, {out}); },
       "0 [PUB:cn:true]",
       {"control.SelectDevice()", "DEV1.GenKeyPair(\"cn\",true)"},
       {}},
      {"key pair on a device by serial",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(GenKeyPair(b, "DEV2", BstrToAnsi(u"名"), 0, out, m), m, {out});
       },
       "0 [PUB:\xC3\xFB:false]",  // the key as the control gives it: GBK
       {"DEV2.GenKeyPair(\"名\",false)"},
       {"SelectDevice"}},
      {"a serial no device has",
       Keys(),
       [&](P11Control& b) { return Cat() << R(GenKeyPair(b, "NOPE", "cn", 0, out, m), m, {out}); },
       "-1 []",
       {},
       {"GenKeyPair"}},
      {"no device chosen: nothing done",
       none,
       [&](P11Control& b) {
         return Cat() << R(GenKeyPair(b, "", "cn", 0, out, m), m, {out})
                      << R(ImportCert(b, "", "Q0VSVA==", 1, m), m);
       },
       "0 []0",
       {},
       {"GenKeyPair", "ImportCert"}},
      {"imports and online administration",
       Keys(),
       [&](P11Control& b) {
         return Cat() << R(ImportCert(b, "DEV2", "Q0VSVA==", 0, m), m)
                      << R(ImportECCKeyPair(b, "", "S0VZUw==", m), m)
                      << R(OnlineFormatByURL(b, "DEV1", "https://a/f", "admin", m), m)
                      << R(OnlineResetPinByURL(b, "DEV1", "https://a/r", "user", m), m)
                      << R(OnlineUnlockPINByURL(b, "DEV2", "https://a/u", "admin", "user", m), m);
       },
       "00000",
       {"DEV2.ImportCert(\"Q0VSVA==\",false)", "DEV1.ImportECCKeyPair(\"S0VZUw==\")",
        "DEV1.OnlineFormatByURL(\"https://a/f\",\"admin\")",
        "DEV1.OnlineResetPinByURL(\"https://a/r\",\"user\")",
        "DEV2.OnlineUnlockPINByURL(\"https://a/u\",\"admin\",\"user\")"},
       {}},
  });
}

TEST_F(Wrappers, FilesRegistryAndIdentifiers) {
  const std::string folder = dir_ + "/files";
  fs::create_directories(folder);
  const std::string script = KeysAnd(
      R"("folder":")" + folder + R"(","folders":{"5":"/home/u/文档"},"registry":{"K\\list":[1]})");
  auto b64 = [](const std::u16string& text) { return frame::Base64Encode(BstrToAnsi(text)); };
  const std::u16string file = std::u16string(folder.begin(), folder.end()) + u"/文件.txt";
  const std::string fileUtf8 = folder + "/文件.txt";
  std::string m, out;
  int32_t result = 0;
  RegValue value;
  Run({
      {"an ANSI file written, read, tested and removed",
       script,
       [&](P11Control& b) {
         std::string s = R(WriteAnsiFile(b, b64(file), b64(u"中文内容"), m), m) + ";";
         std::ifstream in(fileUtf8, std::ios::binary);
         std::stringstream bytes;
         bytes << in.rdbuf();
         s += (bytes.str() == "\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD" ? "gbk;" : "not gbk;");
         s += R(ReadAnsiFile(b, b64(file), out, m), m, {out}) + ";";
         s += R(FileExists(b, b64(file), result, m), m, {result}) + ";";
         s += R(DeleteFile(b, b64(file), m), m) + ";";
         s += R(FileExists(b, b64(file), result, m), m, {result}) + ";";
         return s + R(DeleteFile(b, b64(file), m), m);
       },
       "0;gbk;0 [1tDOxMTayN0=];0 [-1];0;0 [0];-2147467259 msg=文件不存在",
       {"utility.WriteAnsiFile(\"" + fileUtf8 + "\",\"中文内容\")",
        "utility.ReadAnsiFile(\"" + fileUtf8 + "\")", "utility.FileExists(\"" + fileUtf8 + "\")",
        "utility.DeleteFile(\"" + fileUtf8 + "\")"},
       {}},
      {"folders made, moved and removed",
       script,
       [&](P11Control& b) {
         const std::u16string a = std::u16string(folder.begin(), folder.end()) + u"/a";
         const std::u16string c = std::u16string(folder.begin(), folder.end()) + u"/c";
         return Cat() << R(CreateDir(b, b64(a), m), m) << R(MoveDir(b, b64(a), b64(c), m), m)
                      << R(FileExists(b, b64(c), result, m), m, {result})
                      << R(DeleteDir(b, b64(c), m), m)
                      << (fs::exists(folder + "/c") ? " left" : "");
       },
       "000 [-1]0",
       {"utility.MoveDir(\"" + folder + "/a\",\"" + folder + "/c\")"},
       {}},
      {"paths the control refuses, and a path holding NUL",
       script,
       [&](P11Control& b) {
         return Cat() << R(FileExists(b, b64(u"/etc/passwd"), result, m), m, {result}) << ";"
                      << R(DeleteFile(b, frame::Base64Encode(std::string("a\0b", 3)), m), m);
       },
       "-2147024891 [0];-1 msg=参数不正确",
       {},
       {"DeleteFile"}},
      {"special folders",
       script,
       [&](P11Control& b) {
         return Cat() << R(GetFolderPath(b, 5, out, m), m, {out}) << ";"
                      << R(GetFolderPath(b, 6, out, m), m, {out});
       },
       "0 [L2hvbWUvdS/OxLW1];-2147024809 [] msg=没有该文件夹",
       {"utility.GetFolderPath(5)"},
       {}},
      {"identifiers and file keys",
       script,
       [&](P11Control& b) {
         return Cat() << R(GenerateGUID(b, out, m), m, {out})
                      << R(GenerateFileKeyB64(b, out, m), m, {out})
                      << R(EncryptFile(b, "k", "/s", "/d", m), m)
                      << R(DecryptFile(b, "k", "/d", "/s", m), m);
       },
       "0 [{6B29FC40-CA47-1067-B31D-00DD010662DA}]0 [RklMRUtFWQ==]00",
       {"utility.EncryptFile(\"k\",\"/s\",\"/d\")", "utility.DecryptFile(\"k\",\"/d\",\"/s\")"},
       {}},
      {"no identifier",
       KeysAnd(R"("null":["GenerateGUID"])"),
       [&](P11Control& b) { return Cat() << R(GenerateGUID(b, out, m), m, {out}); },
       "-1 [] msg=Generate GUID failed!",
       {},
       {}},
      {"registry numbers and texts",
       script,
       [&](P11Control& b) {
         const std::string key = frame::Base64Encode("SOFTWARE\\Zavro");
         std::string s =
             Cat() << R(WriteRegB64(b, key, "bg==", RegValue(7), m), m)
                   << R(WriteRegB64(b, key, "cw==", RegValue(std::string("5Lit5paH")), m), m)
                   << R(WriteRegB64(b, key, "eA==", RegValue(), m), m) << ";";
         s += R(ReadRegB64(b, key, "bg==", value, m), m, {value}) + ";";
         s += R(ReadRegB64(b, key, "cw==", value, m), m, {value}) + ";";
         s += R(ReadRegB64(b, frame::Base64Encode("K"), "bGlzdA==", value, m), m, {value}) + ";";
         return s + R(ReadRegB64(b, key, "eA==", value, m), m, {value});
       },
       "000;0 [7];0 [5Lit5paH];0 [none];-2147024809 [none] msg=注册表项不存在",
       {"utility.DecodeB64(\"U09GVFdBUkVcWmF2cm8=\",21)",
        "utility.WriteRegB64(\"SOFTWARE\\Zavro\",\"n\",7)", "utility.DecodeB64(\"5Lit5paH\",9)",
        "utility.WriteRegB64(\"SOFTWARE\\Zavro\",\"s\",\"中文\")",
        "utility.ReadRegB64(\"SOFTWARE\\Zavro\",\"s\")", "utility.EncodeB64(bytes\"中文\",6)"},
       {}},
  });
}

TEST_F(Wrappers, WithoutTheControlEveryFamilyAnswersTheInitError) {
  ASSERT_TRUE(mw::testing::p11control::UnregisterTestControl());
  Script(Keys());
  P11Control b;
  std::string m, out;
  int32_t n = 0;
  CertLists l;
  RegValue v;
  const std::string init = "组件初始化错误";
  EXPECT_EQ(R(GetCertList(b, l, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(Login(b, "1", m), m), "-1 msg=" + init);
  EXPECT_EQ(R(SignLargeDataB64(b, "QUJD", 1, 0, out, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(GetSubjectItem(b, 0, out, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(GetDeviceSNByIndex(b, 0, out, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(ReadRegB64(b, "QQ==", "QQ==", v, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(GetDevice(b, -1, out, out, m), m), "-1 msg=" + init);
  EXPECT_EQ(R(IsCertOnline(b, "x", n, m), m), "-1 msg=" + init);
}

}  // namespace
}  // namespace plugins::p11::wrap
