#include "platform/usb/usb_arrivals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace platform::usb {
namespace {

TEST(UsbIdText, FromIdsAndFromProduct) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* want;
  };
  const Case ids[] = {
      {"18d1", "d002", "VID_18D1&PID_D002"},
      {"0E8D", "201d", "VID_0E8D&PID_201D"},
      {"471", "7", "VID_0471&PID_0007"},  // short forms get their zeros
      {"", "d002", ""},
      {"18d1", "", ""},
      {"18d1x", "d002", ""},
      {"12345", "0001", ""},
      {"18 1", "d002", ""},
  };
  for (const auto& c : ids) EXPECT_EQ(UsbIdText(c.vendor, c.product), c.want) << c.vendor;

  const std::pair<const char*, const char*> products[] = {
      {"18d1/d002/100", "VID_18D1&PID_D002"},
      {"471/7/0", "VID_0471&PID_0007"},
      {"18d1/d002/", "VID_18D1&PID_D002"},
      {"18d1/d002", ""},  // the kernel always sends the release too
      {"18d1", ""},
      {"/d002/100", ""},
      {"", ""},
  };
  for (const auto& [product, want] : products) EXPECT_EQ(UsbIdTextFromProduct(product), want);
}

TEST(UsbArrivals, RealMonitorStartsAndStopsCleanly) {
  if (!std::filesystem::exists("/run/udev")) GTEST_SKIP() << "no /run/udev: udev does not run here";
  UsbArrivals a;
  auto st = a.Start([](const std::string&) {});
  if (!st) GTEST_SKIP() << "no udev monitor here: " << st.error();
  EXPECT_FALSE(a.Start([](const std::string&) {})) << "one watcher at a time";
  auto begin = std::chrono::steady_clock::now();
  a.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  a.Stop();
  // Stopped, it can watch again.
  ASSERT_TRUE(a.Start([](const std::string&) {}));
}

}  // namespace
}  // namespace platform::usb
