#include "mwservice/middleware/device.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/tree_test_support.h"

namespace mw::middleware {
namespace {

using namespace testing;
// The tree's, which the soft key's of the same value would make ambiguous.
using softskf::certgen::KeyType;
using testing::kAppName;
using testing::kUserPin;

class KeyTree : public TreeTest {
 protected:
  DevicePtr OnlyDevice() {
    auto devices = GetDevices();
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? nullptr : devices.front();
  }
  static std::vector<std::string> Cns(const std::vector<CertPtr>& certs) {
    std::vector<std::string> out;
    for (auto& c : certs) out.push_back(c->GetSubjectItem(0).value_or("?"));
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(KeyTree, MirrorsTheSoftKeyWithKindsByKeyUsage) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  ContainerSpec signOnlyUsage = Sm2("c2");
  signOnlyUsage.signUsage = softskf::certgen::kKeyEncipherment;  // no signature usage: not kept
  ContainerSpec rsa("c3", KeyType::RSA);
  MakeKey("a", "k1", {Sm2("c1"), signOnlyUsage, rsa});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetDeviceId(), "SoftKey-k1");
  EXPECT_EQ(d->String(), "<Device SoftKey(hDev:" + std::to_string(d->HDev()) + ",skfDevName:k1)>");
  auto app = d->GetApp(kAppName);
  ASSERT_TRUE(app);
  EXPECT_FALSE((*app)->IsLogined());
  V names;
  for (auto& c : d->GetContainers()) names.push_back(c->ContainerName());
  EXPECT_EQ(names, (V{"c1", "c2", "c3"}));

  EXPECT_EQ(Cns(d->GetCerts(CertKindAll)),
            (V{"k1/c1/sign", "k1/c1/enc", "k1/c2/enc", "k1/c3/sign", "k1/c3/enc"}));
  EXPECT_EQ(Cns(d->GetCerts(CertKindSign)), (V{"k1/c1/sign", "k1/c3/sign"}));
  for (int kind : {2, 0, 7}) {
    EXPECT_EQ(Cns(d->GetCerts(kind)), (V{"k1/c1/enc", "k1/c2/enc", "k1/c3/enc"})) << kind;
  }
  auto certs = d->GetCerts(CertKindAll);
  EXPECT_TRUE(certs[0]->IsSign);
  EXPECT_FALSE(certs[1]->IsSign);
  EXPECT_EQ(certs[0]->String(), "<Cert sign：k1/c1/sign>");
  EXPECT_EQ(certs[1]->String(), "<Cert crypt：k1/c1/enc>");
  EXPECT_EQ(certs[0]->GetDevice(), d);
  EXPECT_EQ(certs[0]->GetApp(), *app);
  EXPECT_EQ(certs[0]->GetContainer()->ContainerName(), "c1");
  EXPECT_TRUE(LogText().find("[WARNNING] ignore cert, export signCert success but the cert "
                             "keyUsage is not marked as signCert,container=/APP1/c2") !=
              std::string::npos);
  EXPECT_TRUE(LogText().find("device(SoftKey-k1) application=[APP1]") != std::string::npos);

  auto info = d->GetInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Label, "label-k1");
  EXPECT_EQ(info->SerialNumber, "SN-k1");
  EXPECT_EQ(info->Reserved, "");
  EXPECT_EQ(d->IsOnline().value_or(false), true);
}

TEST_F(KeyTree, SameCertificateInBothSlotsIsHeldOnce) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  ContainerSpec both = Sm2("both");
  both.sameCertInBoth = true;
  both.signUsage = softskf::certgen::kDigitalSignature | softskf::certgen::kKeyEncipherment;
  ContainerSpec encOnly = Sm2("encOnly");
  encOnly.sameCertInBoth = true;
  encOnly.signUsage = softskf::certgen::kKeyEncipherment;
  MakeKey("a", "k1", {both, encOnly});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  // Usable for both kinds, yet one Cert, as the signing certificate; an encryption-only
  // certificate in both slots is left out twice.
  auto all = d->GetCerts(CertKindAll);
  ASSERT_EQ(Cns(all), (V{"k1/both/sign"}));
  EXPECT_TRUE(all[0]->IsSign);
  EXPECT_EQ(Cns(d->GetCerts(CertKindCrypt)), (V{"k1/both/sign"}));
  EXPECT_TRUE(LogText().find("is same to signCert, container=/APP1/encOnly") != std::string::npos);
}

TEST_F(KeyTree, OneDriverKeepsItsCertificatesInTheOppositeSlot) {
  AddSoftDriver("a", "SoftKey", "SHCAKey");
  ContainerSpec rsa1("RSA1", KeyType::RSA);
  ContainerSpec rsa2("RSA2", KeyType::RSA);
  ContainerSpec other("RSA3", KeyType::RSA);
  // RSA2's signing slot holds a certificate marked for encryption only: no usage test here.
  rsa2.signUsage = softskf::certgen::kKeyEncipherment;
  MakeKey("a", "k1", {rsa1, rsa2, other});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  auto all = d->GetCerts(CertKindAll);
  ASSERT_EQ(Cns(all), (V{"k1/RSA1/enc", "k1/RSA2/sign", "k1/RSA3/sign", "k1/RSA3/enc"}));
  EXPECT_TRUE(all[0]->IsSign);
  EXPECT_FALSE(all[1]->IsSign);
  // The filter follows key usage only.
  EXPECT_EQ(Cns(d->GetCerts(CertKindSign)), (V{"k1/RSA3/sign"}));
}

TEST_F(KeyTree, LookupsFailByNameAndEmptyLevelsAreReadAgain) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  ASSERT_EQ(softskf::InitDevice(StoreOf("a"), "bare", "l", "s", Bytes(16, 7)), "");
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetApp("APP1").error().message, "找不到指定的应用");
  EXPECT_TRUE(LogText().find("device(SoftKey-bare) no application") != std::string::npos);
  // An application appearing later is found: an empty list counts as not loaded.
  softskf::AppSpec app{kAppName, "87654321", 10, kUserPin};
  ASSERT_EQ(softskf::AddApp(StoreOf("a"), "bare", app), "");
  auto found = d->GetApp(kAppName);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->GetContainer("nope").error().message, "找不到指定的容器");
}

TEST_F(KeyTree, ClosedAndRemovedObjectsAnswerErrors) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  MakeKey("a", "k1", {Sm2("c1")});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  CertPtr kept = d->GetCerts(CertKindSign).at(0);
  ContainerPtr container = kept->GetContainer();
  AppPtr app = kept->GetApp();
  d->Close();
  d->Close();  // a second close disconnects nothing
  EXPECT_EQ(d->HDev(), 0u);
  EXPECT_EQ(app->HApp(), 0u);
  EXPECT_EQ(container->HContainer(), 0u);
  EXPECT_EQ(container->ContainerName(), "");
  EXPECT_EQ(app->AppName(), kAppName);
  EXPECT_FALSE(d->GetInfo());
  // The kept certificate still answers questions about itself.
  EXPECT_EQ(kept->GetSubjectItem(0).value_or(""), "k1/c1/sign");
  // Once the tree is gone, its back references are empty instead of dangling.
  d.reset();
  UnloadAllDriver();
  container.reset();
  app.reset();
  EXPECT_EQ(kept->GetDevice(), nullptr);
  EXPECT_EQ(kept->GetContainer(), nullptr);
  EXPECT_FALSE(kept->IsLogined());
}

TEST_F(KeyTree, ListChangesOfCreatedAndDeletedObjects) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  MakeKey("a", "k1", {Sm2("c1")});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  AppPtr app = d->GetApp(kAppName).value();
  ASSERT_TRUE(d->Driver()->VerifyPIN(app->HApp(), USER_TYPE, kUserPin).Err);
  auto h = d->Driver()->CreateContainer(app->HApp(), "made");
  ASSERT_TRUE(h);
  auto made = app->AddContainer(*h, "made");
  ASSERT_TRUE(made);
  EXPECT_EQ(app->GetContainer("made").value(), made);
  app->RemoveContainer("made");
  EXPECT_EQ(made->HContainer(), 0u);
  EXPECT_FALSE(app->GetContainer("made"));  // the list is not empty: no reload
  d->RemoveApp(kAppName);
  EXPECT_EQ(app->HApp(), 0u);
}

TEST_F(KeyTree, OnlineOnlyForStatePresent) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  MakeKey("a", "k1", {});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  ASSERT_TRUE(softskf::UnplugDevice(StoreOf("a"), "k1"));
  auto online = d->IsOnline();
  EXPECT_TRUE(online.has_value());
  EXPECT_FALSE(online.value_or(true));
  SetFault("a", "SKF_GetDevState", 1, SAR_FAIL);
  EXPECT_FALSE(d->IsOnline());
  SetFault("a", "SKF_GetDevState", 0, 0);
}

TEST_F(KeyTree, ReloadStatisticsTimeEachStep) {
  AddSoftDriver("a", "SoftKey", "soft-a");
  MakeKey("a", "k1", {Sm2("c1")});
  Load();
  auto d = OnlyDevice();
  ASSERT_TRUE(d);
  DeviceReloadStatisticsInfo stats;
  d->ReloadWithStatistics(stats);
  EXPECT_TRUE(stats.RequireDeviceLock);
  ASSERT_EQ(stats.AppInfo.size(), 1u);
  EXPECT_EQ(stats.AppInfo[0].Name, kAppName);
  EXPECT_FALSE(stats.AppInfo[0].EndTime.empty());
  EXPECT_GE(stats.CostTime, stats.AppInfo[0].CostTime);
  stats.Print();
  auto text = LogText();
  for (const char* line : {"DeviceReloadStatisticsInfo >>>>", "RequireDeviceLock: true, ",
                           "App Name: APP1, CostTime: ", "DeviceReloadStatisticsInfo <<<<<"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The reload replaced the application objects; the containers are there again.
  EXPECT_EQ(d->GetCerts(CertKindAll).size(), 2u);
}

}  // namespace
}  // namespace mw::middleware
