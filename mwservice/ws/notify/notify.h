#pragma once
// Notifications of what happens to the user's keys: arrival and removal, certificates that
// have expired or are about to, a default PIN, wrong PINs, a locked key, a finished format
// or unlock, the begin and end of certificate installs and updates. The "notify" section of
// wsConfig.json chooses which; key arrivals, the start-up check and PIN logins also start
// the management server's flows. The signing-terminal client's named notifications are
// shown here when their names are enabled.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mwservice/common/notification/notification.h"
#include "mwservice/common/serial_task.h"
#include "mwservice/common/task_group.h"
#include "mwservice/middleware/certificate.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/event.h"
#include "mwservice/ws/config/ws_config.h"

namespace mw::ws::notify {

// The management server's flows, filled in by the module that talks to it.
class ManagementActions {
 public:
  virtual ~ManagementActions() = default;
  virtual void doReceiveAction(const config::MessageConfig& message,
                               const std::vector<middleware::CertPtr>& certs) = 0;
  virtual void doInstallSilentAction(const config::MessageConfig& message,
                                     const std::vector<middleware::CertPtr>& certs) = 0;
};

// The notifications of one process: what wsConfig.json enabled, the key-event
// subscriptions, the start-up check, the task that runs the events one after another and
// the management flows they started. Start-up builds one with the flows and installs it;
// each test builds its own. The free functions below that keep the system's names reach the
// installed one. Owned by shared_ptr: its subscriptions and the named notification hold it
// weakly.
class Notifications : public std::enable_shared_from_this<Notifications> {
 public:
  // No flows: the management server's flows are not started.
  explicit Notifications(std::shared_ptr<ManagementActions> actions = nullptr);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Reads the section and subscribes; the start-up check runs once, startupDelay later. A
  // second call first undoes the first.
  void Init(const config::WsConfig& cfg, std::chrono::milliseconds startupDelay);
  // Ends the subscriptions, the start-up check, the event task and the flows it started.
  void Stop();
  // Waits until the events handed over so far and the flows they started have run.
  void Wait();

  std::optional<config::NotifyItem> Enabled(const std::string& name) const;
  std::optional<config::MessageConfig> Message() const;

  void RunInitNotifications();
  void OnDeviceInsert(const middleware::EventData& data);
  void OnDeviceRemove(const middleware::EventData& data);
  void OnUserEvent(const middleware::EventData& data);

 private:
  struct State;
  std::shared_ptr<const State> GetState() const;
  void Subscribe(middleware::EventType type);
  void Unsubscribe();
  void StartFlow(void (ManagementActions::*flow)(const config::MessageConfig&,
                                                 const std::vector<middleware::CertPtr>&),
                 std::vector<middleware::CertPtr> certs, const State& s);

  const std::shared_ptr<ManagementActions> actions_;
  mutable std::mutex mu_;
  std::shared_ptr<const State> state_;  // guarded by mu_; replaced whole by Init and Stop
  std::set<middleware::EventType> subscribed_;
  std::jthread startupCheck_;
  // The events run there, one after another in the order they came.
  std::unique_ptr<common::SerialTask> events_;
  common::TaskGroup flows_;
};

// The installed notifications; a default one, without flows, until start-up or a test
// installs its own.
std::shared_ptr<Notifications> CurrentNotifications();
// Installs notifications (none: a new default one) and answers the one it replaces.
std::shared_ptr<Notifications> InstallNotifications(std::shared_ptr<Notifications> notifications);

// The installed notifications' Init, with the start-up check 5 s later unless told otherwise.
void InitNotify(const config::WsConfig& cfg,
                std::chrono::milliseconds startupDelay = std::chrono::seconds(5));
void StopNotify();
void WaitNotifyTasks();
std::optional<config::NotifyItem> EnabledNotify(const std::string& name);
std::optional<config::MessageConfig> NotifyMessageConfig();
void RunInitNotifications();

// The event callbacks, as the event task runs them.
void OnDeviceInsert(middleware::EventType type, const middleware::EventData& data);
void OnDeviceRemove(middleware::EventType type, const middleware::EventData& data);
void OnUserEvent(middleware::EventType type, const middleware::EventData& data);

// Shows a named notification when the notifications it was made by enable its name.
class NamedNotificationImp : public common::notification::NamedNotification {
 public:
  explicit NamedNotificationImp(std::weak_ptr<const Notifications> notifications)
      : notifications_(std::move(notifications)) {}
  void Message(const std::string& name, const std::string& title, const std::string& text) override;
  // Without a caller; shows nothing.
  void MessageWithActions(const std::string& name, const std::string& title,
                          const std::string& text,
                          const std::vector<common::notification::Action>& actions) override;

 private:
  std::weak_ptr<const Notifications> notifications_;
};

}  // namespace mw::ws::notify
