// The device-event wait of SKFDriver: one thread per driver sits in SKF_WaitForDevEvent and
// hands every event to the subscriber on a thread of its own.

#include <cstdio>
#include <exception>

#include "mwservice/common/log.h"
#include "mwservice/middleware/skf/skf_driver.h"
#include "mwservice/middleware/skf/skf_driver_internal.h"
#include "mwservice/middleware/skf/skf_loader.h"

namespace mw::middleware::skf {

using namespace detail;

namespace {

// A library whose wait fails at once must not keep a processor busy and fill the log.
constexpr std::chrono::milliseconds kPauseAfterFailedWait{1000};
constexpr ULONG kDevNameBufLen = 256;

}  // namespace

Result<DevEvent> SKFDriver::WaitForDevEvent() {
  char name[kDevNameBufLen] = {};
  ULONG len = kDevNameBufLen;
  ULONG event = 0;
  logDebug("WaitForDevEvent enter", "");
  ULONG rc = native::waitForDevEvent(Id(), name, &len, &event);
  logDebug("WaitForDevEvent leave with ret=", std::to_string(rc));
  if (rc != SAR_OK) return Fail(skfFail("WaitForDevEvent", rc));
  // A length above the buffer cannot be read; the name is what the buffer holds.
  size_t n = std::min<size_t>(len, kDevNameBufLen);
  while (n > 0 && name[n - 1] == '\0') --n;
  DevEvent ev{std::string(name, n), static_cast<int32_t>(event)};
  logDebug("WaitForDevEvent", Format("devName=%s,eventType=%d", ev.DevName.c_str(), ev.Type));
  return ev;
}

Status SKFDriver::CancelWaitForDevEvent() {
  logDebug("CancelWaitForDevEvent enter", "");
  ULONG rc = native::cancelWaitForDevEvent(Id());
  logDebug("CancelWaitForDevEvent leave", Format("ret=0x%x", rc));
  if (rc != SAR_OK) return Fail(skfFail("CancelWaitForDevEvent", rc));
  return {};
}

void SKFDriver::StartWaitRoutine(Subscriber subscriber) {
  waitRoutine.store(true);
  log("StartWaitRoutine", DriverName);
  std::lock_guard lk(waitMu_);
  if (loopRunning_) return;  // a loop that is stopping sees the flag again and goes on
  if (waitThread_.joinable()) waitThread_.join();  // it has ended: loopRunning_ is false
  loopRunning_ = true;
  // The thread keeps the driver alive while it may still be inside the library.
  waitThread_ = std::thread([self = shared_from_this(), s = std::move(subscriber)]() mutable {
    self->waitRoutineLoop(std::move(s));
  });
}

void SKFDriver::StopWaitRoutine() {
  log("StopWaitRoutine", DriverName);
  waitRoutine.store(false);
  {
    std::lock_guard lk(waitMu_);  // no lost wake-up of a loop about to pause
  }
  waitCv_.notify_all();
  logDebug("CancelWaitForDevEvent enter", "");
  Status st = CancelWaitForDevEvent();
  logDebug("CancelWaitForDevEvent leave",
           "error: " + (st ? std::string("<nil>") : st.error().What()));
}

bool SKFDriver::StopAndJoinWaitRoutine(std::chrono::milliseconds limit) {
  StopWaitRoutine();
  {
    std::unique_lock lk(waitMu_);
    if (!waitCv_.wait_for(lk, limit, [&] { return !loopRunning_; })) return false;
    if (waitThread_.joinable() && waitThread_.get_id() != std::this_thread::get_id()) {
      waitThread_.join();
    }
  }
  eventTasks_.Wait();
  return true;
}

bool SKFDriver::WaitRoutineRunning() const {
  std::lock_guard lk(waitMu_);
  return loopRunning_;
}

void SKFDriver::waitRoutineLoop(Subscriber subscriber) {
  while (waitRoutine.load()) {
    try {
      logDebug("WaitForDevEvent enter", "");
      auto ev = WaitForDevEvent();
      logDebug("WaitForDevEvent leave", "");
      if (!ev) {
        logError("WaitRoutineLoop " + DriverName, ev.error());
        std::unique_lock lk(waitMu_);
        waitCv_.wait_for(lk, kPauseAfterFailedWait, [&] { return !waitRoutine.load(); });
        continue;
      }
      logDebug("WaitRoutineLoop Event", Format("type:%d,dev:%s", ev->Type, ev->DevName.c_str()));
      startEventTask(subscriber, std::move(*ev));
    } catch (const std::exception& e) {
      std::printf("waitRoutineLoop recover error: %s\n", e.what());
      logError("waitRoutineLoop", Error::Text(Format("recover error: %s", e.what())));
    } catch (...) {
      std::printf("waitRoutineLoop recover error: unknown\n");
      logError("waitRoutineLoop", Error::Text("recover error: unknown"));
    }
  }
  log("waitRoutineLoop", DriverName + "stopped.");
  logDebug("WaitRoutineLoop " + DriverName, "End");
  int32_t pending = 0;
  {
    std::lock_guard lk(waitMu_);
    loopRunning_ = false;
    pending = pendingUnload_;
    pendingUnload_ = 0;
  }
  waitCv_.notify_all();
  if (pending != 0) {
    // Unload gave up waiting for this thread; the library is closed now that it has left.
    std::lock_guard load(LoadLock());
    native::unloadSkf(pending);
    logDebug("Unload", Format("Unload id=%d, driverName=%s", pending, DriverName.c_str()));
  }
}

void SKFDriver::startEventTask(const Subscriber& subscriber, DevEvent ev) {
  std::string driver = DriverName;
  eventTasks_.Spawn([subscriber, ev = std::move(ev), driver]() mutable {
    try {
      subscriber(std::move(ev));
    } catch (const std::exception& e) {
      log::Output(std::source_location::current(),
                  "SKF-" + driver + " [ERROR] funName=subscriber, error=" + e.what());
    } catch (...) {
      log::Output(std::source_location::current(),
                  "SKF-" + driver + " [ERROR] funName=subscriber, error=unknown");
    }
  });
}

}  // namespace mw::middleware::skf
