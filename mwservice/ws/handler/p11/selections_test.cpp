// The kept certificates and device of the p11 set on soft keys that are plugged and pulled
// while the service runs, with the choosers answered by the scripted dialog.
#include "mwservice/ws/handler/p11/selections.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/ws/handler/p11/p11_test_support.h"

namespace mw::ws::handler::p11::testing {
namespace {

using middleware::CertPtr;
using middleware::DevicePtr;

// The names a chooser was shown, one list per question.
std::vector<std::vector<std::string>> AskedNames(
    const mw::testing::scripteddialog::ScriptedDialog& d) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : d.Calls()) out.push_back(c.Names);
  return out;
}

// The place of a key or certificate in the list that a chooser is shown: keys of several
// drivers load in no fixed order.
int PlaceOf(const std::string& dev) {
  auto devices = middleware::GetDevices();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]->SkfDevName() == dev) return static_cast<int>(i);
  }
  ADD_FAILURE() << dev;
  return -1;
}

bool AskedKeyForRandom(const std::string& journal) {
  return journal.find("SKF_GenRandom") != std::string::npos;
}

class P11Selections : public P11KeyTest {};

TEST_F(P11Selections, TwoSignCertsAskOnceAndTheChoiceIsReusedWhileTheKeyAnswers) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 one", "", "p11 enc"}, {"C1", "p11 two"}});
  Load();
  Journal("a");

  // A cancelled choice keeps nothing and leaves the current certificate as it was.
  dialog_->Refuse("SelectCert", "用户取消");
  auto refused = assertSelectSignCert(Ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "用户取消");
  EXPECT_FALSE(KeptSelectionsForTesting().sign);

  dialog_->Answer("SelectCert", 1);
  auto chosen = assertSelectSignCert(Ctx());
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(Cn(*chosen), "p11 two");
  EXPECT_EQ(LogLines("assertSelectSignCert selectSignCert==null, and select cert p11 two"), 1u);

  Journal("a");
  for (int i = 0; i < 2; ++i) {
    auto again = assertSelectSignCert(Ctx());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *chosen);
  }
  // The current certificate is the chosen one: no question, and the key was asked only
  // whether it answers.
  auto current = assertSelectCert(Ctx());
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, *chosen);
  EXPECT_TRUE(AskedKeyForRandom(Journal("a")));
  EXPECT_EQ(LogLines("assertSelectSignCert reuse selectSignCert p11 two"), 2u);
  EXPECT_EQ(AskedNames(*dialog_), (std::vector<std::vector<std::string>>{{"p11 one", "p11 two"},
                                                                         {"p11 one", "p11 two"}}));

  // The only encryption certificate is taken without asking and becomes the current one;
  // the kept sign certificate stays.
  auto crypt = assertSelectCryptCert(Ctx());
  ASSERT_TRUE(crypt);
  EXPECT_EQ(Cn(*crypt), "p11 enc");
  auto kept = KeptSelectionsForTesting();
  EXPECT_EQ(kept.current, *crypt);
  EXPECT_EQ(kept.sign, *chosen);
  EXPECT_EQ(dialog_->Calls().size(), 2u);
}

// The user picks while the key is pulled and put back: the pick is the old key's object,
// which the repair after the events puts back by serial. It is invalid without a word to
// the key, and the next call chooses anew; the current certificate, the same one as the
// sign certificate, was not put back.
TEST_F(P11Selections, AKeyPutBackWhileTheUserChoosesLeavesAStaleChoice) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 one"}, {"C1", "p11 two"}});
  Load();
  dialog_->Answer("SelectCert", 1, [&] {
    Unplug("a", "k1");
    // The repair of each event waits for this choice.
    ASSERT_TRUE(Eventually([&] { return LogLines(kP11RemoveLine) == 1; }));
    Plug("a", "k1");
    ASSERT_TRUE(Eventually([&] { return LogLines(kP11InsertLine) == 1; }));
  });
  auto stale = assertSelectSignCert(Ctx());
  ASSERT_TRUE(stale) << stale.error().message;
  auto oldDevice = (*stale)->GetDevice();
  EXPECT_TRUE(!oldDevice || oldDevice->Closed());
  oldDevice.reset();
  ASSERT_TRUE(SawKeyEvents(1, 1));
  auto kept = KeptSelectionsForTesting();
  EXPECT_EQ(kept.sign, *stale);
  EXPECT_FALSE(kept.current);
  EXPECT_EQ(LogLines("cleanCertCache reuse selectSignCert p11 two"), 2u);  // once per event
  EXPECT_EQ(LogLines("reuse selectCert "), 0u);

  Journal("a");
  dialog_->Answer("SelectCert", 0);
  auto fresh = assertSelectSignCert(Ctx());
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_FALSE(AskedKeyForRandom(Journal("a")));
  EXPECT_EQ(Cn(*fresh), "p11 one");
  const auto freshDevice = (*fresh)->GetDevice();
  ASSERT_TRUE(freshDevice);
  EXPECT_EQ(freshDevice, Find("k1"));
  EXPECT_FALSE(freshDevice->Closed());
  EXPECT_EQ(LogLines("assertSelectSignCert err!=nil || !isOnline  == true"), 1u);
  EXPECT_EQ(LogLines("assertSelectSignCert middleware.SelectCert(middleware.CERT_SIGN) p11 one"),
            1u);
  EXPECT_EQ(KeptSelectionsForTesting().current, *fresh);
  EXPECT_EQ(dialog_->Calls().size(), 2u);
}

// Each event gives every slot whose serial is still listed its remembered object back, one
// slot per listed certificate; the rest stay empty until the next call chooses.
TEST_F(P11Selections, KeyEventsRestoreTheSlotsBySerial) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "", "k1 enc"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign"}}, false);
  Load();
  auto sign = assertSelectSignCert(Ctx());
  auto crypt = assertSelectCryptCert(Ctx());
  ASSERT_TRUE(sign && crypt);
  EXPECT_EQ(Cn(*sign), "k1 sign");
  EXPECT_TRUE(dialog_->Calls().empty());

  // An arrival: the sign and encryption certificates come back as they were; the current
  // one shared its serial with the encryption certificate, which took the only listing.
  Plug("b", "k2");
  ASSERT_TRUE(SawKeyEvents(1, 0));
  auto kept = KeptSelectionsForTesting();
  EXPECT_EQ(kept.sign, *sign);
  EXPECT_EQ(kept.crypt, *crypt);
  EXPECT_FALSE(kept.current);
  EXPECT_EQ(LogLines("cleanCertCache reuse selectCryptCert k1 enc"), 1u);

  // Now the current certificate is chosen among all three.
  dialog_->Answer("SelectCert", 2);
  auto current = assertSelectCert(Ctx());
  ASSERT_TRUE(current);
  EXPECT_EQ(Cn(*current), "k2 sign");
  EXPECT_EQ(AskedNames(*dialog_),
            (std::vector<std::vector<std::string>>{{"k1 sign", "k1 enc", "k2 sign"}}));

  // A removal: what was on the pulled key is gone, the current one on the other key stays.
  Unplug("a", "k1");
  ASSERT_TRUE(SawKeyEvents(1, 1));
  kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign);
  EXPECT_FALSE(kept.crypt);
  EXPECT_EQ(kept.current, *current);
  EXPECT_EQ(LogLines("cleanCertCache reuse selectCert k2 sign"), 1u);
  auto only = assertSelectSignCert(Ctx());
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, *current);
  EXPECT_EQ(LogLines("select cert k2 sign"), 1u);
  EXPECT_EQ(dialog_->Calls().size(), 1u);
}

// Format through an mw page resets the kept certificates through the registered reset; the
// kept device is not one of them.
TEST_F(P11Selections, AnMwFormatEmptiesTheKeptCertificates) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign", "", "k1 enc"}});
  Load();
  ASSERT_TRUE(assertSelectSignCert(Ctx()));
  ASSERT_TRUE(assertSelectCryptCert(Ctx()));
  ASSERT_TRUE(assertSelectDevice(Ctx()));
  auto env = handler::mwapi::NewEnvironment();
  env->mw->admin.disableKeyFormatAuth = true;
  mw::ws::handler::mwapi::testing::MwTestService mw(service::ServiceId::Mw, env);
  auto page = mw.Connect();
  ASSERT_TRUE(page);
  auto r = page->Call("Format", R"({"deviceId":"KeyA-k1"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ret":0})");
  auto kept = KeptSelectionsForTesting();
  EXPECT_FALSE(kept.sign || kept.crypt || kept.current);
  EXPECT_EQ(kept.device, Find("k1"));
  // The formatted key holds no certificate to choose.
  auto none = assertSelectSignCert(Ctx());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "没有找到证书");
}

// The kept device: asked for among two drivers' keys once, reused while it answers for
// random bytes; a failed answer, and a key put back, make it be chosen again.
TEST_F(P11Selections, TheKeptDeviceIsChosenAgainWhenItFailsTheTest) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign"}});
  Load();
  dialog_->Answer("SelectDevice", PlaceOf("k2"));
  auto device = assertSelectDevice(Ctx());
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, Find("k2"));
  EXPECT_EQ(LogLines("assertSelectDevice selectDevice==null, and select device KeyB"), 1u);
  ASSERT_TRUE(assertSelectDevice(Ctx()));
  EXPECT_EQ(LogLines("assertSelectDevice reuse selectDevice KeyB"), 1u);

  middleware::testing::SetFault("b", "SKF_GenRandom", 1, SAR_FAIL);
  dialog_->Answer("SelectDevice", PlaceOf("k1"));
  auto other = assertSelectDevice(Ctx());
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, Find("k1"));
  EXPECT_EQ(LogLines("assertSelectDevice middleware.SelectDevice() KeyA"), 1u);

  // Device events leave the kept device alone; the key put back is a new object.
  Journal("a");
  Unplug("a", "k1");
  ASSERT_TRUE(SawKeyEvents(0, 1));
  Plug("a", "k1");
  ASSERT_TRUE(SawKeyEvents(1, 1));
  EXPECT_EQ(KeptSelectionsForTesting().device, *other);
  Journal("a");
  dialog_->Answer("SelectDevice", PlaceOf("k1"));
  auto again = assertSelectDevice(Ctx());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Find("k1"));
  EXPECT_NE(*again, *other);
  EXPECT_FALSE(AskedKeyForRandom(Journal("a")));
  EXPECT_EQ(LogLines("assertSelectDevice err!=nil || !isOnline  == true"), 2u);
  EXPECT_EQ(dialog_->Calls().size(), 3u);

  // GetDevice's keeping reads the information under the lock.
  auto info = KeepDevice(Find("k2"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->SerialNumber, "SN-k2");
  EXPECT_EQ(KeptSelectionsForTesting().device, Find("k2"));
}

TEST_F(P11Selections, NoDeviceNoCertificate) {
  Load();
  auto device = assertSelectDevice(Ctx());
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "没有找到设备");
  for (auto* select : {&assertSelectCert, &assertSelectSignCert, &assertSelectCryptCert}) {
    auto cert = (*select)(Ctx());
    ASSERT_FALSE(cert);
    EXPECT_EQ(cert.error().message, "没有找到证书");
  }
  EXPECT_TRUE(dialog_->Calls().empty());
}

// The filtered choice leaves out the certificates of the named drivers (exact names), but a
// valid kept sign certificate is reused whatever the names.
TEST_F(P11Selections, TheFilteredChoiceLeavesOutNamedDrivers) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "k1 sign"}});
  MakeP11Key("b", "KeyB", "k2", {{"C0", "k2 sign"}});
  Load();
  struct Case {
    std::string names;
    std::string want;  // the common name, or the error
    bool asks;
  } cases[] = {
      {"KeyA", "k2 sign", false},
      {"keya;KeyB", "k1 sign", false},  // names are case-sensitive
      {"KeyB;;KeyA", "没有找到证书", false},
      {"", "k2 sign", true},  // one empty name: both are offered
      {"Key", "k2 sign", true},
  };
  for (const auto& c : cases) {
    ClearKeptCerts();
    size_t asked = dialog_->Calls().size();
    if (c.asks) dialog_->Answer("SelectCert", PlaceOf("k2"));  // one certificate a key
    auto got = assertSelectSignCertFilter(Ctx(), c.names);
    EXPECT_EQ(got ? Cn(*got) : got.error().message, c.want) << c.names;
    EXPECT_EQ(dialog_->Calls().size(), asked + (c.asks ? 1 : 0)) << c.names;
  }
  auto kept = assertSelectSignCertFilter(Ctx(), "KeyA;KeyB");
  ASSERT_TRUE(kept);
  EXPECT_EQ(Cn(*kept), "k2 sign");
  EXPECT_EQ(KeptSelectionsForTesting().current, *kept);
}

// GetSignCert's keeping makes no test: a kept certificate is the current one at once.
TEST_F(P11Selections, AKeptSignCertIsTheCurrentOne) {
  MakeP11Key("a", "KeyA", "k1", {{"C0", "p11 one"}, {"C1", "p11 two"}});
  Load();
  auto certs = middleware::GetCerts(middleware::CertKindSign);
  ASSERT_EQ(certs.size(), 2u);
  Journal("a");
  KeepSignCert(certs[1]);
  EXPECT_FALSE(AskedKeyForRandom(Journal("a")));
  auto current = assertSelectCert(Ctx());
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, certs[1]);
  EXPECT_TRUE(dialog_->Calls().empty());
}

}  // namespace
}  // namespace mw::ws::handler::p11::testing
