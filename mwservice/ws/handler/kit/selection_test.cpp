#include "mwservice/ws/handler/kit/selection.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/driver.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/selector.h"
#include "mwservice/middleware/tree_test_support.h"

namespace mw::ws::handler::kit {
namespace {

using namespace middleware;
using namespace middleware::testing;

// A chooser that counts its calls and answers the last candidate, or cancels.
struct CountingDeviceHook : DeviceSelector {
  int calls = 0;
  bool cancel = false;
  Result<DevicePtr> Select(const std::vector<DevicePtr>& d) override {
    ++calls;
    if (cancel) return Fail("用户取消操作");
    return d.back();
  }
};
struct CountingCertHook : CertSelector {
  int calls = 0;
  bool cancel = false;
  Result<CertPtr> Select(const std::vector<CertPtr>& c) override {
    ++calls;
    if (cancel) return Fail("用户取消操作");
    return c.back();
  }
};

class Selection : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    SetDeviceSelector(devHook_);
    SetCertSelector(certHook_);
  }
  std::string Cn(const CertPtr& c) { return c->GetSubjectItemByName("CN").value_or(""); }
  // A call of the test's environment.
  RequestContext ctx = [this] {
    RequestContext c;
    c.env = std::make_shared<Environment>();
    c.env->middleware = env_.Ptr();
    return c;
  }();
  std::shared_ptr<CountingDeviceHook> devHook_ = std::make_shared<CountingDeviceHook>();
  std::shared_ptr<CountingCertHook> certHook_ = std::make_shared<CountingCertHook>();
};

TEST_F(Selection, NoneOneAndTwoDevicesAndCertificates) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  Load();
  EXPECT_EQ(getDeviceByDeviceId(ctx, "").error().code, 0xE0100005u);
  EXPECT_EQ(getSignCertBySn(ctx, "").error().code, 0xE0100004u);
  EXPECT_EQ(getDeviceByDeviceId(ctx, "KeyA-k1").error().message, "指定的设备不存在");

  ContainerSpec c1 = Sm2("C1");
  c1.serialHex = "0A";
  MakeKey("na", "k1", {c1});
  ReloadDevices(false);
  auto one = getDeviceByDeviceId(ctx, "");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)->GetDeviceId(), "KeyA-k1");
  EXPECT_EQ(Cn(*getSignCertBySn(ctx, "")), "k1/C1/sign");
  EXPECT_EQ(Cn(*getCryptCertBySn(ctx, "")), "k1/C1/enc");
  // The serial is decimal text; its hexadecimal form finds nothing.
  EXPECT_EQ(Cn(*getSignCertBySn(ctx, "10")), "k1/C1/sign");
  EXPECT_EQ(getSignCertBySn(ctx, "0A").error().message, "指定的证书不存在");
  EXPECT_EQ(getCryptCertBySn(ctx, "10").error().message, "指定的证书不存在");
  EXPECT_EQ(Cn(*getCertBySnOrSelectSignCert(ctx, "10")), "k1/C1/sign");
  EXPECT_EQ(devHook_->calls + certHook_->calls, 0);

  MakeKey("na", "k2", {Sm2("C1")});
  ReloadDevices(false);
  EXPECT_EQ((*getDeviceByDeviceId(ctx, ""))->GetDeviceId(), "KeyA-k2");
  EXPECT_EQ(devHook_->calls, 1);
  EXPECT_EQ((*getDeviceByDeviceId(ctx, "KeyA-k1"))->GetDeviceId(), "KeyA-k1");
  EXPECT_EQ(devHook_->calls, 1);
  EXPECT_EQ(Cn(*getCertBySnOrSelectSignCert(ctx, "")), "k2/C1/sign");  // among signing ones only
  EXPECT_EQ(certHook_->calls, 1);
  EXPECT_EQ(Cn(*getCertBySn(ctx, "")), "k2/C1/enc");  // among all four
  devHook_->cancel = certHook_->cancel = true;
  EXPECT_EQ(getDeviceByDeviceId(ctx, "").error().message, "用户取消操作");
  EXPECT_EQ(getSignCertBySn(ctx, "").error().message, "用户取消操作");
  SetDeviceSelector(nullptr);
  EXPECT_EQ(getDeviceByDeviceId(ctx, "").error().code, 0xE00C1001u);
}

TEST_F(Selection, ApplicationsByPathAndByName) {
  AddSoftDriver("na", "KeyA", "soft-a", "libsoftskf.so", true);
  MakeKey("na", "k1", {});
  Load();
  for (std::string path : {"KeyA-k1/APP1", "/KeyA-k1/APP1/", "KeyA-k1//APP1"}) {
    auto app = getAppByPath(path);
    ASSERT_TRUE(app) << path << " " << app.error();
    EXPECT_EQ((*app)->AppName(), "APP1");
  }
  for (std::string path : {"KeyA-k1", "KeyA-k1/APP1/x", "", "/"})
    EXPECT_EQ(getAppByPath(path).error().message, "路径格式不正确") << path;
  EXPECT_EQ(getAppByPath("KeyA-k9/APP1").error().message, "指定的设备不存在");
  EXPECT_EQ(getAppByPath("KeyA-k1/app1").error().message, "找不到指定的应用");

  auto dev = *getDeviceByDeviceId(ctx, "");
  EXPECT_EQ((*getAppOfDeviceByName(dev, ""))->AppName(), "APP1");  // no DEZU_ECC_APP: the first
  EXPECT_EQ((*getAppOfDeviceByName(dev, "APP1"))->AppName(), "APP1");
  EXPECT_FALSE(getAppOfDeviceByName(dev, "APP2"));
}

}  // namespace
}  // namespace mw::ws::handler::kit
