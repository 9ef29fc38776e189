#pragma once
// Arrivals of USB devices, as the system's device-change notifications give them: a libudev
// monitor of "add" events of whole USB devices, watched on a thread of its own.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

namespace platform::usb {

// "VID_18D1&PID_D002" from the hex ids as udev writes them ("18d1", "d002"); empty unless both
// are one to four hex digits.
std::string UsbIdText(std::string_view vendor, std::string_view product);
// The same from a PRODUCT property "18d1/d002/100" (hex without leading zeros).
std::string UsbIdTextFromProduct(std::string_view product);

// Where arrivals come from; a test gives its own.
class DeviceArrivals {
 public:
  using Callback = std::function<void(const std::string& idText)>;
  virtual ~DeviceArrivals() = default;
  // Starts watching; cb runs on the watcher's thread, once for each arrival.
  virtual tl::expected<void, std::string> Start(Callback cb) = 0;
  // Ends the watching and joins its thread; cb is not called after. Never from cb.
  virtual void Stop() = 0;
};

class UsbArrivals : public DeviceArrivals {
 public:
  UsbArrivals();
  ~UsbArrivals() override;  // Stop
  UsbArrivals(const UsbArrivals&) = delete;
  UsbArrivals& operator=(const UsbArrivals&) = delete;

  // Fails when the monitor cannot be made or started, or when it runs already.
  tl::expected<void, std::string> Start(Callback cb) override;
  void Stop() override;

 private:
  struct Monitor;
  void Watch();

  std::unique_ptr<Monitor> monitor_;
  Callback cb_;
  int wake_ = -1;  // an eventfd beside the monitor's socket in poll
  std::thread thread_;
};

}  // namespace platform::usb
