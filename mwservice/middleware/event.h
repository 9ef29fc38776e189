#pragma once
// The process-wide event bus of the key middleware: keys inserted and removed, data changed
// on a key, user actions, reloads of the key tree. Firing never waits: the selected
// subscribers run on one dispatcher thread, firing after firing in the order they were fired
// and, within one, in the order of registration; the data of one firing is shared read-only.
// So that no subscriber holds back the others, a callback never blocks: work that may wait
// (a key query, a dialog, a full queue) goes to a task of the subscriber's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mwservice/common/json.h"

namespace mw::middleware {

class Device;
using DevicePtr = std::shared_ptr<Device>;

using EventType = int32_t;
enum : EventType {
  EventDeviceInsert = 1,
  EventDeviceRemove = 2,
  EventDataChange = 3,
  EventUser = 4,
  EventReload = 5,
};

enum DeviceChangeType : int32_t {
  ChangeUnlockPin = 1,
  ChangeGenKeyPair = 2,
  ChangeImportCert = 3,
  ChangeImportKeyPair = 4,
  ChangeWriteFile = 5,
  ChangeDeleteFile = 6,
  ChangeDeleteApp = 7,
  ChangeCreateApp = 8,
  ChangeDeleteContainer = 9,
  ChangeCreateContainer = 10,
  ChangeChangePin = 11,
};

// Types 1 and 2. Device is the new key for type 1 and none for type 2 (already closed).
struct EventDataDevice {
  std::string DeviceName;
  DevicePtr Device;
};

// Type 3.
struct EventDataDataChange {
  std::string DeviceName;
  DevicePtr Device;
  DeviceChangeType ChangeType = ChangeWriteFile;
  std::string Object;
};

// Type 4. Device is none when a page raised the event without naming a key.
struct EventDataUser {
  DevicePtr Device;
  std::string Name;
  std::string Object;
};

// Type 5.
struct EventDataReload {
  double CostTime = 0;
  bool ReloadDriver = false;
};

using EventData =
    std::variant<EventDataDevice, EventDataDataChange, EventDataUser, EventDataReload>;

// The filter of a subscription, read only for types 3 and 4.
struct EventObject {
  DevicePtr Device;    // none: any key; else only events naming this very object
  std::string Object;  // empty: any; else byte-for-byte equal
};

// A subscriber. Its identity is what RemoveEvent compares: callbacks made from one function
// share it whatever they captured.
struct EventCallback {
  const void* identity = nullptr;
  std::function<void(EventType, const EventData&)> fn;

  EventCallback() = default;
  EventCallback(void (*f)(EventType, const EventData&))
      : identity(reinterpret_cast<const void*>(f)), fn(f) {}
  EventCallback(const void* id, std::function<void(EventType, const EventData&)> f)
      : identity(id), fn(std::move(f)) {}
};

void OnEvent(EventType type, std::optional<EventObject> filter, EventCallback callback);
void RemoveEvent(EventType type, const EventCallback& callback);
void FireEvent(EventType type, EventData data);

// Waits until the dispatcher has run every firing so far, and those fired meanwhile
// (shutdown and tests). From a callback it returns at once.
void WaitEventTasks();
// Runs what is queued, then ends the dispatcher and joins its thread; later firings are
// dropped. From a callback it only asks the dispatcher to end.
void StopEventDispatcher();
// Drops every subscription and takes firings again after a stop (tests).
void ResetEventsForTesting();

// Records carried as JSON in the Object of user events.
struct WrongPasswordObjectData {
  int32_t retryTimes = 0;
  MW_JSON(WrongPasswordObjectData, MW_F(retryTimes))
};

struct InstallCertEndObjectData {
  std::string cn;
  bool success = false;
  std::string message;
  MW_JSON(InstallCertEndObjectData, MW_F(cn), MW_F(success), MW_F(message))
};

struct UpdateCertEndObjectData {
  std::string cn;
  bool success = false;
  std::string message;
  std::string date;
  MW_JSON(UpdateCertEndObjectData, MW_F(cn), MW_F(success), MW_F(message), MW_F(date))
};

}  // namespace mw::middleware
