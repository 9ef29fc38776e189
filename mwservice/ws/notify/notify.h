#pragma once
// Notifications of what happens to the user's keys: arrival and removal, certificates that
// have expired or are about to, a default PIN, wrong PINs, a locked key, a finished format
// or unlock, the begin and end of certificate installs and updates. The "notify" section of
// wsConfig.json chooses which; key arrivals, the start-up check and PIN logins also start
// the management server's flows. The signing-terminal client's named notifications are
// shown here when their names are enabled.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/notification/notification.h"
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
void SetManagementActions(std::shared_ptr<ManagementActions> actions);

// Reads the section and subscribes; the start-up check runs once, startupDelay later.
// Called once by start-up; a second call first undoes the first (tests).
void InitNotify(const config::WsConfig& cfg,
                std::chrono::milliseconds startupDelay = std::chrono::seconds(5));
// Ends the subscriptions, the start-up check, the event task and the flows it started.
void StopNotify();
// Waits until the events handed over so far and the flows they started have run (tests).
void WaitNotifyTasks();

// The enabled item of that name.
std::optional<config::NotifyItem> EnabledNotify(const std::string& name);
// The "message" section when "action" or "message" is enabled.
std::optional<config::MessageConfig> NotifyMessageConfig();
middleware::CertIdPolicies NotifyCertIdPolicies();

// The start-up check.
void RunInitNotifications();

// The event callbacks, as the event task runs them.
void OnDeviceInsert(middleware::EventType type, const middleware::EventData& data);
void OnDeviceRemove(middleware::EventType type, const middleware::EventData& data);
void OnUserEvent(middleware::EventType type, const middleware::EventData& data);

class NamedNotificationImp : public common::notification::NamedNotification {
 public:
  void Message(const std::string& name, const std::string& title, const std::string& text) override;
  // Without a caller; shows nothing.
  void MessageWithActions(const std::string& name, const std::string& title,
                          const std::string& text,
                          const std::vector<common::notification::Action>& actions) override;
};

}  // namespace mw::ws::notify
