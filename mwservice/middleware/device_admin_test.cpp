#include "mwservice/middleware/device_admin.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/content_test_support.h"
#include "mwservice/middleware/pin.h"

namespace mw::middleware {
namespace {

using namespace testing;
// The tree's, which the soft key's of the same value would make ambiguous.
using testing::kAppName;
using testing::kUserPin;

class DeviceAdmin : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    KeyWith("a", "k1", {Sm2("c1")});
    softskf::AppSpec second{"APP2", "87654321", 10, kUserPin};
    ASSERT_EQ(softskf::AddApp(StoreOf("a"), "k1", second), "");
    Load();
    device_ = Find("k1");
    ASSERT_TRUE(device_);
    Events();
    Journal("a");
  }
  static bool Has(const std::string& journal, const std::string& what) {
    return journal.find(what) != std::string::npos;
  }
  std::vector<std::string> AppNames() {
    std::vector<std::string> out;
    for (auto& a : device_->GetApps()) out.push_back(a->AppName());
    return out;
  }
  DevicePtr device_;
};

TEST_F(DeviceAdmin, AuthInSoftwareOrWithATemporaryKeyAndAWrongKeyRefused) {
  ASSERT_TRUE(Auth(*device_));
  auto journal = Journal("a");
  EXPECT_TRUE(Has(journal, "SKF_GenRandom") && Has(journal, "SKF_DevAuth")) << journal;
  EXPECT_FALSE(Has(journal, "SKF_SetSymmKey")) << journal;

  // A key that names another algorithm encrypts the challenge itself.
  DEVINFO info = device_->Driver()->GetDevInfo(device_->HDev()).value();
  info.DevAuthAlgId = SGD_SM1_ECB;
  auto canned = Control<decltype(SoftSKF_SetCannedOutput)>("a", "SoftSKF_SetCannedOutput");
  canned("SKF_GetDevInfo", reinterpret_cast<const BYTE*>(&info), sizeof info, 0);
  ASSERT_TRUE(Auth(*device_));
  journal = Journal("a");
  EXPECT_TRUE(Has(journal, "SKF_SetSymmKey") && Has(journal, "SKF_Encrypt") &&
              Has(journal, "SKF_CloseHandle") && Has(journal, "SKF_DevAuth"))
      << journal;
  // Its temporary key is closed also when the encryption fails.
  SetFault("a", "SKF_EncryptUpdate", 1, SAR_FAIL);
  auto failed = Auth(*device_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SAR_FAIL);
  journal = Journal("a");
  EXPECT_TRUE(Has(journal, "SKF_CloseHandle")) << journal;
  EXPECT_FALSE(Has(journal, "SKF_DevAuth")) << journal;
  Control<decltype(SoftSKF_ClearFaults)>("a", "SoftSKF_ClearFaults")();

  // A key with another authentication key refuses the derived one.
  AddSoftDriver("b", "SoftKey-b", "soft-b");
  MakeKey("b", "k2", {});
  UnloadAllDriver();
  Load();
  auto other = Find("k2");
  ASSERT_TRUE(other);
  auto refused = Auth(*other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SAR_FAIL);
}

TEST_F(DeviceAdmin, FormatLeavesOneNewApplicationWithTheDerivedAdminPin) {
  ASSERT_TRUE(Format(*device_, "NEW", "11112222", 8));
  EXPECT_EQ(AppNames(), std::vector<std::string>{"NEW"});
  EXPECT_EQ(Events(),
            Sorted({Change(7, kAppName), Change(7, "APP2"), Change(8, "NEW"), User("format", "")}));
  EXPECT_TRUE(Has(Journal("a"), "adminRetry=10 userRetry=8 rights=255"));
  auto app = device_->GetApp("NEW").value();
  auto& driver = *device_->Driver();
  EXPECT_EQ(driver.GetPINInfo(app->HApp(), ADMIN_TYPE).value().MaxRetryCount, 10u);
  EXPECT_TRUE(driver.VerifyPIN(app->HApp(), USER_TYPE, "11112222").Err);
  // The unlock with the default administrator PIN derives the same one.
  ASSERT_TRUE(UnlockPinDefaultAdmin(*app, "33334444"));
  EXPECT_TRUE(driver.VerifyPIN(app->HApp(), USER_TYPE, "33334444").Err);
  EXPECT_EQ(Events(), Sorted({Change(ChangeUnlockPin, "NEW"), User("unlock", "NEW")}));

  ASSERT_TRUE(FormatWithAdminPin(*device_, "OWN", "99887766", "11112222", 5));
  EXPECT_EQ(AppNames(), std::vector<std::string>{"OWN"});
  auto own = device_->GetApp("OWN").value();
  EXPECT_TRUE(driver.UnblockPIN(own->HApp(), "99887766", "33334444"));
  EXPECT_EQ(Events(), Sorted({Change(7, "NEW"), Change(8, "OWN"), User("format", "")}));
}

TEST_F(DeviceAdmin, FormatFailingHalfWay) {
  // Authentication refused: nothing is deleted.
  SetFault("a", "SKF_DevAuth", 1, SAR_FAIL);
  EXPECT_FALSE(Format(*device_, "NEW", "11112222", 8));
  EXPECT_EQ(AppNames(), (std::vector<std::string>{kAppName, "APP2"}));
  EXPECT_EQ(Events(), std::vector<Seen>{});

  // The creation fails after the deletions: the key is left without applications, and
  // there is no "format".
  SetFault("a", "SKF_CreateApplication", 1, SAR_FAIL);
  auto failed = Format(*device_, "NEW", "11112222", 8);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SAR_FAIL);
  EXPECT_TRUE(AppNames().empty());
  EXPECT_TRUE(device_->Driver()->EnumApplication(device_->HDev()).value().empty());
  EXPECT_EQ(Events(), Sorted({Change(7, kAppName), Change(7, "APP2")}));

  // Formatting again works from the empty key.
  ASSERT_TRUE(Format(*device_, "NEW", "11112222", 8));
  EXPECT_EQ(AppNames(), std::vector<std::string>{"NEW"});
}

TEST(DeviceSecrets, DerivedFromTheSerialNumber) {
  EXPECT_EQ(DeriveDevAuthKey("SN1"), DeriveDevAuthKey("SN1"));
  EXPECT_NE(DeriveDevAuthKey("SN1"), DeriveDevAuthKey("SN2"));
  auto pin = DeriveDefaultAdminPin("SN1");
  EXPECT_EQ(pin.size(), 6u);
  EXPECT_EQ(pin, DeriveDefaultAdminPin("SN1"));
  EXPECT_NE(pin, DeriveDefaultAdminPin("SN2"));
}

}  // namespace
}  // namespace mw::middleware
