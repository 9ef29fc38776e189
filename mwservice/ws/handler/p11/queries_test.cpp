// The p11 queries over a real websocket connection, on soft keys of two drivers, with the
// serials, names and times held against OpenSSL's reading of the same certificates.
#include "mwservice/ws/handler/p11/queries.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "mwservice/common/alg.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/p11/p11_reply_test_support.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::p11::testing::queries {
namespace {

using middleware::CertPtr;

// The place of a key in the device list: keys of several drivers load in no fixed order.
size_t PlaceOfKey(const std::string& dev) {
  auto devices = middleware::GetDevices();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->SkfDevName() == dev) return i;
  }
  ADD_FAILURE() << dev;
  return 0;
}

CertPtr CertNamed(const std::string& cn) {
  for (const auto& cert : middleware::GetCerts(middleware::CertKindAll)) {
    if (cert->GetSubjectItem(0) == cn) return cert;
  }
  ADD_FAILURE() << cn;
  return nullptr;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ';');) items.push_back(item);
  return items;
}

std::string Member(const std::string& reply, const char* key) {
  auto v = json::Value::parse(reply, nullptr, false);
  EXPECT_TRUE(v.is_object() && v.value("ret", -2) == 0) << reply;
  return v.is_object() ? v.value(key, std::string("(none)")) : "(none)";
}

class P11Queries : public P11PageTest {};

// index, then certsn, then certb64, then the kept device; only the last rule keeps or asks.
TEST_F(P11Queries, GetDeviceSNTakesTheFirstRuleThatApplies) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "0A1B01"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign", "0A1B02"}});
  Load();
  const auto devices = middleware::GetDevices();
  ASSERT_EQ(devices.size(), 2u);
  const std::string first = "SN-" + devices[0]->SkfDevName();
  const std::string second = "SN-" + devices[1]->SkfDevName();
  const std::string k1Cert = CertNamed("k1 sign")->GetCertB64();
  const std::string k2Cert = CertNamed("k2 sign")->GetCertB64();
  // A certificate on no key: the CA's.
  auto [status, caCert] = mw::testing::support::Shell(
      "openssl x509 -in '" + CaDir() + "/ca.cert.pem' -outform DER | openssl base64 -A");
  ASSERT_EQ(status, 0) << caCert;
  const std::string badB64 = "@@@@";
  const std::string notACert = "MAMCAQE=";  // SEQUENCE { INTEGER 1 }
  auto reply = [](const std::string& sn) { return R"({"ret":0,"sn":")" + sn + R"("})"; };
  auto parserError = [](const std::string& b64) {
    return PlainErrorReply(middleware::ParseCertificateB64(b64).error().message);
  };

  struct Case {
    std::string param;
    std::string want;
  };
  const Case named[] = {
      {R"({"index":0,"certsn":"a1b02","certb64":")" + k2Cert + R"("})", reply(first)},
      {R"({"index":1,"certsn":"a1b01"})", reply(second)},
      {R"({"index":null,"certsn":"a1b02","certb64":")" + k1Cert + R"("})", reply("SN-k2")},
      {R"({"certsn":"","certb64":")" + k1Cert + R"("})", reply("SN-k1")},
      {R"({"CERTSN":"a1b01"})", reply("SN-k1")},
      {R"({"index":2,"certsn":"a1b01"})", PlainErrorReply("没有找到设备")},
      {R"({"index":-1})", PlainErrorReply("没有找到设备")},
      // The lookup's form is lower case without leading zeros.
      {R"({"certsn":"A1B02"})", PlainErrorReply("找不到证书")},
      {R"({"certsn":"0a1b02"})", PlainErrorReply("找不到证书")},
      {R"({"certb64":")" + caCert + R"("})", PlainErrorReply("找不到证书")},
      {R"({"certb64":")" + badB64 + R"("})", parserError(badB64)},
      {R"({"certb64":")" + notACert + R"("})", parserError(notACert)},
      {R"({"index":"0"})", kParamErrorReply},
      {"index=0", kParamErrorReply},
  };
  for (const auto& c : named) EXPECT_EQ(Call("GetDeviceSN", c.param), c.want) << c.param;
  EXPECT_FALSE(KeptSelectionsForTesting().device);
  EXPECT_TRUE(dialog_->Calls().empty());

  // GetDevice keeps k1; what names no device falls back to it.
  EXPECT_EQ(Call("GetDevice", R"({"index":)" + std::to_string(PlaceOfKey("k1")) + "}"),
            R"({"ret":0,"sn":"SN-k1","name":"KeyA"})");
  const std::string fallback[] = {"", "{}", R"({"index":null,"certsn":"","certb64":""})"};
  for (const auto& param : fallback) {
    EXPECT_EQ(Call("GetDeviceSN", param), reply("SN-k1")) << param;
  }
  EXPECT_EQ(KeptSelectionsForTesting().device, Find("k1"));
  EXPECT_EQ(LogLines("assertSelectDevice reuse selectDevice KeyA"), 3u);
  EXPECT_TRUE(dialog_->Calls().empty());
}

// The lists run device after device and container after container; each serial is OpenSSL's
// in lower case without leading zeros, each name the certificate's common name.
TEST_F(P11Queries, ListsAndCountsInKeyOrder) {
  MakeP11Key("a", "KeyA", "k1",
             {{"C0", "k1 one", "00A1B2C3", "k1 enc"}, {"C1", "k1 two", "0B"}, {"C2", "k1 三"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 one", "7FFE", "k2 enc"}});
  Load();
  // Device after device, in the list's order.
  auto inKeyOrder = [](std::vector<std::string> k1, std::vector<std::string> k2) {
    if (PlaceOfKey("k1") != 0) std::swap(k1, k2);
    k1.insert(k1.end(), k2.begin(), k2.end());
    return k1;
  };
  const auto signNames = inKeyOrder({"k1 one", "k1 two", "k1 三"}, {"k2 one"});
  const auto encNames = inKeyOrder({"k1 enc"}, {"k2 enc"});

  struct List {
    const char* method;
    std::regex shape;  // the keys in the method's order
    std::vector<std::string> names;
  } lists[] = {
      {"GetCertList",
       std::regex(R"(\{"ret":0,"certcnlist":"[^"]*","certsnlist":"[^"]*","certlist":"[^"]*"\})"),
       signNames},
      {"GetEncryptCertList",
       std::regex(R"(\{"ret":0,"certlist":"[^"]*","certsnlist":"[^"]*","certcnlist":"[^"]*"\})"),
       encNames},
  };
  for (const auto& l : lists) {
    const std::string r = Call(l.method);
    EXPECT_TRUE(std::regex_match(r, l.shape)) << r;
    const auto certs = SplitList(Member(r, "certlist"));
    const auto serials = SplitList(Member(r, "certsnlist"));
    EXPECT_EQ(SplitList(Member(r, "certcnlist")), l.names) << l.method;
    ASSERT_EQ(certs.size(), l.names.size());
    ASSERT_EQ(serials.size(), l.names.size());
    for (size_t i = 0; i < certs.size(); ++i) {
      EXPECT_EQ(serials[i], common::AsciiLower(OpenSslSerial(certs[i]))) << l.names[i];
      EXPECT_EQ(OpenSslName(certs[i], "-subject")["2.5.4.3"], std::vector<std::string>{l.names[i]});
    }
  }

  const std::pair<const char*, int> counts[] = {
      {"GetDeviceCount", 2}, {"GetSignCertCount", 4}, {"GetCertCount", 6}};
  for (const auto& [method, n] : counts) {
    // A method without parameters ignores whatever text comes.
    EXPECT_EQ(Call(method, "not json"), R"({"ret":0,"count":)" + std::to_string(n) + "}");
  }
}

// GetSignCert keeps the certificate at that place as the sign and current one: GetCertB64
// and GetCertSN answer for it without asking, GetCertSN in OpenSSL's capitals.
TEST_F(P11Queries, GetSignCertChoosesByIndexWithoutAsking) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 one", "0ABCDE"}, {"C1", "k1 two", "00FF0A"}});
  Load();
  const auto list = SplitList(Member(Call("GetCertList"), "certlist"));
  ASSERT_EQ(list.size(), 2u);
  for (int i : {1, 0}) {
    EXPECT_EQ(Call("GetSignCert", R"({"index":)" + std::to_string(i) + "}"), R"({"ret":0})");
    EXPECT_EQ(Call("GetCertB64"), R"({"ret":0,"cert":")" + list[i] + R"("})");
    EXPECT_EQ(Call("GetCertSN"), R"({"ret":0,"sn":")" + OpenSslSerial(list[i]) + R"("})");
  }
  EXPECT_EQ(Call("GetCertSN"), R"({"ret":0,"sn":"ABCDE"})");
  auto kept = KeptSelectionsForTesting();
  EXPECT_EQ(kept.sign, CertNamed("k1 one"));
  EXPECT_EQ(kept.current, kept.sign);
  EXPECT_TRUE(dialog_->Calls().empty());
  EXPECT_EQ(Call("GetSignCert", R"({"index":2})"), kIndexErrorReply);
  EXPECT_EQ(Call("GetSignCert", R"({"index":-1})"), kIndexErrorReply);
  EXPECT_EQ(KeptSelectionsForTesting().sign, kept.sign);
}

// Each device with its first encryption and first sign certificate; the times are UTC with
// the zone named, whatever the machine's zone, and the serials OpenSSL's in capitals.
TEST_F(P11Queries, KLListDeviceAndCertDescribesEachDeviceInUtc) {
  mw::testing::support::ScopedTz tz("CST-8");
  MakeP11Key("a", "KeyA", "k1",
             {{"C0", "k1 one,GN=名字", "0A0B0C", "k1 enc"}, {"C1", "k1 two", "0D"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 one", "1E"}});
  Load();

  // certInfo as OpenSSL reads the certificate.
  auto info = [](const CertPtr& cert) {
    const std::string b64 = cert->GetCertB64();
    auto subject = OpenSslName(b64, "-subject");
    const std::string given = subject.count("2.5.4.42") ? subject["2.5.4.42"].front() : "";
    return R"({"certB64":")" + b64 + R"(","certSN":")" + OpenSslSerial(b64) + R"(","certCN":")" +
           subject["2.5.4.3"].back() + R"(","certG":")" + given + R"(","certNotBefore":")" +
           OpenSslUtcDate(b64, "-startdate") + R"( +0000 UTC","certNotAfter":")" +
           OpenSslUtcDate(b64, "-enddate") + R"( +0000 UTC"})";
  };
  auto entry = [&](const std::string& dev, const std::string& sn, const char* name, const char* enc,
                   const char* sign) {
    return R"({"index":)" + std::to_string(PlaceOfKey(dev)) + R"(,"deviceSN":")" + sn +
           R"(","deviceName":")" + name + R"(","encryptCertCount":)" + (enc ? "1" : "0") +
           R"(,"encryptCertInfo":)" + (enc ? info(CertNamed(enc)) : "null") +
           R"(,"signCertCount":1,"signCertInfo":)" + info(CertNamed(sign)) + "}";
  };
  auto listOf = [&](const std::string& k2Sn) {
    std::string e1 = entry("k1", "SN-k1", "KeyA", "k1 enc", "k1 one");
    std::string e2 = entry("k2", k2Sn, "KeyB", nullptr, "k2 one");
    if (PlaceOfKey("k1") != 0) std::swap(e1, e2);
    return R"({"ret":0,"deviceCount":2,"deviceList":[)" + e1 + "," + e2 + "]}";
  };
  const std::string r = Call("KLListDeviceAndCert");
  EXPECT_EQ(r, listOf("SN-k2"));
  EXPECT_NE(r.find(R"("certSN":"A0B0C")"), std::string::npos);
  EXPECT_NE(r.find(R"("certG":"名字")"), std::string::npos);

  // A device that does not tell its information is listed without a serial.
  middleware::testing::SetFault("b", "SKF_GetDevInfo", 1, SAR_FAIL);
  EXPECT_EQ(Call("KLListDeviceAndCert"), listOf(""));
  auto kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign || kept.crypt || kept.current || kept.device);
}

// With an empty parameter the kept sign certificate (chosen when none is) becomes the current
// one; with an index the kept ones stay as they were. Times on the local clock.
TEST_F(P11Queries, SignCertValidityByIndexOrOfTheKeptCertificate) {
  mw::testing::support::ScopedTz tz("CST-8");
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 one"}, {"C1", "k1 two"}});
  Load();
  const CertPtr one = CertNamed("k1 one"), two = CertNamed("k1 two");
  auto local = [](const CertPtr& cert, const char* which) {
    return ClockIn("CST-8", OpenSslUtcDate(cert->GetCertB64(), which));
  };
  EXPECT_EQ(Call("GetSignCertNotAfter", R"({"index":1})"),
            R"({"ret":0,"certnotafter":")" + local(two, "-enddate") + R"("})");
  EXPECT_EQ(Call("GetSignCertNotBefore", "{}"),
            R"({"ret":0,"certnotbefore":")" + local(one, "-startdate") + R"("})");
  auto kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign || kept.current);
  EXPECT_TRUE(dialog_->Calls().empty());

  dialog_->Answer("SelectCert", 1);
  EXPECT_EQ(Call("GetSignCertNotBefore"),
            R"({"ret":0,"certnotbefore":")" + local(two, "-startdate") + R"("})");
  EXPECT_EQ(Call("GetSignCertNotAfter", ""),
            R"({"ret":0,"certnotafter":")" + local(two, "-enddate") + R"("})");
  kept = KeptSelectionsForTesting();
  EXPECT_EQ(kept.sign, two);
  EXPECT_EQ(kept.current, two);
  EXPECT_EQ(Call("GetSignCertNotAfter", R"({"index":0})"),
            R"({"ret":0,"certnotafter":")" + local(one, "-enddate") + R"("})");
  EXPECT_EQ(KeptSelectionsForTesting().current, two);
  EXPECT_EQ(dialog_->Calls().size(), 1u);
}

// GetDevice keeps the device even when its information cannot be read; ReloadDevice empties
// the kept certificates but not the kept device, whose closed handle makes the next
// SelectDevice choose again.
TEST_F(P11Queries, GetDeviceKeepsAndReloadDeviceEmptiesTheKeptCertificates) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "", "k1 enc"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign"}});
  Load();
  const std::string k1 = std::to_string(PlaceOfKey("k1")), k2 = std::to_string(PlaceOfKey("k2"));
  EXPECT_EQ(Call("GetDevice", R"({"index":2})"), PlainErrorReply("设备索引错误"));
  EXPECT_EQ(Call("GetDevice", R"({"index":-1})"), PlainErrorReply("设备索引错误"));
  EXPECT_EQ(Call("GetDevice", R"({"index":)" + k2 + "}"),
            R"({"ret":0,"sn":"SN-k2","name":"KeyB"})");
  middleware::testing::SetFault("a", "SKF_GetDevInfo", 1, SAR_FAIL);
  EXPECT_EQ(Call("GetDevice", R"({"index":)" + k1 + "}"),
            PlainErrorReply("设备驱动层返回错误:操作失败"));
  EXPECT_EQ(KeptSelectionsForTesting().device, Find("k1"));

  EXPECT_EQ(Call("SelectSignCertFilterDevice", R"({"deviceNames":"KeyB"})"), R"({"ret":0})");
  EXPECT_EQ(Call("SelectCryptCert"), R"({"ret":0})");
  auto kept = KeptSelectionsForTesting();
  EXPECT_EQ(Cn(kept.sign), "k1 sign");
  EXPECT_EQ(Cn(kept.current), "k1 enc");
  const auto oldK1 = kept.device;

  EXPECT_EQ(Call("ReloadDevice"), R"({"ret":0})");
  kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign || kept.crypt || kept.current);
  EXPECT_EQ(kept.device, oldK1);
  EXPECT_TRUE(oldK1->Closed());
  dialog_->Answer("SelectDevice", static_cast<int>(PlaceOfKey("k1")));
  EXPECT_EQ(Call("SelectDevice"), R"({"ret":0})");
  EXPECT_EQ(KeptSelectionsForTesting().device, Find("k1"));
  EXPECT_NE(Find("k1"), oldK1);
  EXPECT_EQ(LogLines("assertSelectDevice err!=nil || !isOnline  == true"), 1u);
  EXPECT_EQ(dialog_->Calls().size(), 1u);
}

// Without a key the counts and lists are empty and every choice fails; parameters that do
// not decode fail first.
TEST_F(P11Queries, ErrorRepliesAndEmptyAnswers) {
  Load();
  const std::string noDevice = PlainErrorReply("没有找到设备");
  const std::string noCert = PlainErrorReply("没有找到证书");
  struct Case {
    const char* method;
    std::string param;
    std::string want;
  } cases[] = {
      {"GetDeviceCount", "", R"({"ret":0,"count":0})"},
      {"GetSignCertCount", "", R"({"ret":0,"count":0})"},
      {"GetCertCount", "", R"({"ret":0,"count":0})"},
      {"GetCertList", "", R"({"ret":0,"certcnlist":"","certsnlist":"","certlist":""})"},
      {"GetEncryptCertList", "", R"({"ret":0,"certlist":"","certsnlist":"","certcnlist":""})"},
      {"KLListDeviceAndCert", "", R"({"ret":0,"deviceCount":0,"deviceList":null})"},
      {"ReloadDevice", "", R"({"ret":0})"},
      {"SelectDevice", "", noDevice},
      {"SelectSignCert", "", noCert},
      {"SelectCryptCert", "", noCert},
      {"SelectSignCertFilterDevice", "{}", noCert},
      {"GetCertB64", "", noCert},
      {"GetCertSN", "", noCert},
      {"GetDevice", R"({"index":0})", noDevice},
      {"GetDeviceSN", "", noDevice},
      {"GetDeviceSN", R"({"index":0})", noDevice},
      {"GetSignCert", R"({"index":0})", kIndexErrorReply},
      {"GetSignCertNotAfter", "", noCert},
      {"GetSignCertNotBefore", R"({"index":0})", kIndexErrorReply},
      // Parameters that do not decode, the empty one where the method needs one.
      {"GetDevice", "", kParamErrorReply},
      {"GetDevice", R"({"index":"1"})", kParamErrorReply},
      {"GetDevice", R"({"index":1.5})", kParamErrorReply},
      {"GetDeviceSN", "[", kParamErrorReply},
      {"GetSignCert", "", kParamErrorReply},
      {"GetSignCertNotAfter", "x", kParamErrorReply},
      {"GetSignCertNotBefore", R"({"index":true})", kParamErrorReply},
      {"SelectSignCertFilterDevice", "", kParamErrorReply},
      {"SelectSignCertFilterDevice", R"({"deviceNames":["KeyA"]})", kParamErrorReply},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.param), c.want) << c.method << " " << c.param;
  }
  EXPECT_TRUE(dialog_->Calls().empty());
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing::queries
