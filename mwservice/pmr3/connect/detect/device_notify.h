#pragma once
// Arrivals of signing terminals: the terminal models by their USB ids, and the notify that
// turns the platform's USB arrivals into the model id of the last terminal that came.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "platform/usb/usb_arrivals.h"

namespace mw::pmr3::connect::detect {

inline constexpr const char* kErrRegisterDevices = "pmr3 detect register devices failed";

// The model of a device's id text ("VID_18D1&PID_D002", in any letter case, as part of a
// longer text too); the first row of the table that matches wins, 0 for none.
int MatchModel(std::string_view name);

class DeviceNotify {
 public:
  virtual ~DeviceNotify() = default;
  virtual Status Register() = 0;
  virtual Status UnRegister() = 0;
  // Blocks until a terminal arrives and answers its model id (> 0); 0 or less once
  // UnRegister has run, so that the waiter can end.
  virtual int WaitDevice() = 0;
};

class DeviceNotifyWrapper : public DeviceNotify {
 public:
  // source: where arrivals come from; none: the udev monitor.
  explicit DeviceNotifyWrapper(std::unique_ptr<platform::usb::DeviceArrivals> source = nullptr);
  ~DeviceNotifyWrapper() override;  // UnRegister
  DeviceNotifyWrapper(const DeviceNotifyWrapper&) = delete;
  DeviceNotifyWrapper& operator=(const DeviceNotifyWrapper&) = delete;

  // Starts the source unless it runs; kErrRegisterDevices when it cannot.
  Status Register() override;
  // Stops the source and wakes WaitDevice, which answers 0 until the next Register.
  Status UnRegister() override;
  // Arrivals between two waits merge: the waiter sees the last one's id.
  int WaitDevice() override;

 private:
  void Arrived(const std::string& name);

  const std::unique_ptr<platform::usb::DeviceArrivals> source_;
  std::mutex registerMu_;  // Register and UnRegister; never held by the source's thread
  bool started_ = false;
  std::atomic<int> id_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool stopped_ = false;
};

}  // namespace mw::pmr3::connect::detect
