#include "mwservice/ws/notify/notify.h"

#include <time.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "mwservice/common/installed.h"
#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/log.h"

namespace mw::ws::notify {
namespace {

namespace mid = middleware;
using common::notification::Action;
using common::notification::factory::ShowLongShowNotification;
using common::notification::factory::ShowSimpleNotification;

using EnabledItems = std::map<std::string, config::NotifyItem>;

const config::NotifyItem* Item(const EnabledItems& enabled, const std::string& name) {
  auto it = enabled.find(name);
  return it == enabled.end() ? nullptr : &it->second;
}

std::string CommonName(const mid::Certificate& c) { return c.GetSubjectItem(0).value_or(""); }

// The item's issuer filter: an empty list passes every certificate.
bool IssuerPasses(const config::NotifyItem& item, const mid::Certificate& c) {
  if (item.issuers.empty()) return true;
  const std::string issuer = c.GetIssuerItem(0).value_or("");
  for (const auto& i : item.issuers) {
    if (i == issuer) return true;
  }
  return false;
}

std::vector<Action> Buttons(const config::NotifyItem& item) {
  std::vector<Action> out;
  for (const auto& a : item.actions) out.push_back(Action{a.text, a.url, {}});
  return out;
}

std::string DateText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[48];  // room for any int the compiler cannot rule out
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

void CheckExpiry(const config::NotifyItem& item, const mid::Certificate& c) {
  const int64_t end = c.Parsed().notAfter;
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  const int64_t days = item.certAlertDay ? item.certAlertDay : 30;
  const std::string quoted = "\"" + CommonName(c) + "\"";
  const std::string date = DateText(end);
  if (now > end) {
    (void)ShowLongShowNotification(
        "证书已过期", "您的证书" + quoted + "已于" + date + "过期，请办理延期", Buttons(item));
  } else if (now + days * 86400 > end) {
    (void)ShowLongShowNotification("证书将要过期",
                                   "您的证书" + quoted + "即将在" + date + "过期，请及时办理延期",
                                   Buttons(item));
  }
}

// The signing-terminal client's names, shown through the named notification.
bool IsTerminalName(const std::string& n) {
  return n == "pmr3CertUpdate" || n == "pmr3ScreenShare" || n == "pmr3AppUpdateBegin" ||
         n == "pmr3AppUpdateEnd" || n == "pmr3DeviceInsert";
}

template <class T>
bool ReadObject(const std::string& text, T& out) {
  return static_cast<bool>(json::Unmarshal(text, out));
}

}  // namespace

struct Notifications::State {
  std::map<std::string, config::NotifyItem> enabled;
  std::optional<config::MessageConfig> message;
};

Notifications::Notifications(std::shared_ptr<ManagementActions> actions)
    : actions_(std::move(actions)),
      state_(std::make_shared<State>()),
      events_(std::make_unique<common::SerialTask>()) {}

Notifications::~Notifications() { Stop(); }

std::shared_ptr<const Notifications::State> Notifications::GetState() const {
  std::lock_guard lock(mu_);
  return state_;
}

// The subscriptions hold the notifications weakly and only hand the event to the event task;
// this object is the identity that Unsubscribe takes back.
void Notifications::Subscribe(mid::EventType type) {
  if (!subscribed_.insert(type).second) return;
  std::weak_ptr<Notifications> self = weak_from_this();
  mid::OnEvent(type, std::nullopt,
               mid::EventCallback(this, [self](mid::EventType t, const mid::EventData& d) {
                 auto n = self.lock();
                 if (!n) return;
                 n->events_->Post([n = n.get(), t, d] {
                   if (t == mid::EventDeviceInsert) {
                     n->OnDeviceInsert(d);
                   } else if (t == mid::EventDeviceRemove) {
                     n->OnDeviceRemove(d);
                   } else {
                     n->OnUserEvent(d);
                   }
                 });
               }));
}

void Notifications::Unsubscribe() {
  for (auto type : subscribed_) mid::RemoveEvent(type, mid::EventCallback(this, nullptr));
  subscribed_.clear();
}

void Notifications::StartFlow(void (ManagementActions::*flow)(const config::MessageConfig&,
                                                              const std::vector<mid::CertPtr>&),
                              std::vector<mid::CertPtr> certs, const State& s) {
  if (!actions_ || !s.message) return;
  flows_.Spawn([actions = actions_, flow, message = *s.message, certs = std::move(certs)] {
    ((*actions).*flow)(message, certs);
  });
}

void Notifications::Init(const config::WsConfig& cfg, std::chrono::milliseconds startupDelay) {
  Stop();
  if (!cfg.notify || !cfg.notify->enable) return;
  auto state = std::make_shared<State>();
  bool named = false;
  for (const auto& item : cfg.notify->notifies) {
    if (!item.enable) continue;
    const std::string& n = item.name;
    if (n == "action" || n == "message") {
      state->message = cfg.message;
      Subscribe(mid::EventDeviceInsert);
    } else if (n == "certDate" || n == "deviceInsert" || n == "defaultPassword") {
      Subscribe(mid::EventDeviceInsert);
    } else if (n == "deviceRemove") {
      Subscribe(mid::EventDeviceRemove);
    } else if (n == "format" || n == "unlock" || n == "installSilent" || n == "installCertBegin" ||
               n == "installCertEnd" || n == "updateCertBegin" || n == "updateCertEnd" ||
               n == "lock" || n == "wrongPassword") {
      Subscribe(mid::EventUser);
    } else if (IsTerminalName(n)) {
      named = true;
    }
    state->enabled[n] = item;
    LogInfo("InitNotify", "Enable " + n);
  }
  {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  if (named) {
    common::notification::SetCurrentNamedNotification(
        std::make_shared<NamedNotificationImp>(weak_from_this()));
  }
  events_->Start();
  startupCheck_ = std::jthread([this, startupDelay](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, stop, startupDelay, [] { return false; }) || stop.stop_requested()) {
      return;
    }
    lock.unlock();
    RunInitNotifications();
  });
}

void Notifications::Stop() {
  { std::jthread check = std::move(startupCheck_); }  // asked to stop and joined
  Unsubscribe();
  events_->Stop();
  flows_.Wait();
  bool named = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, item] : state_->enabled) named = named || IsTerminalName(name);
    state_ = std::make_shared<State>();
  }
  if (named) common::notification::SetCurrentNamedNotification(nullptr);
}

void Notifications::Wait() {
  mid::WaitEventTasks();
  events_->Wait();
  flows_.Wait();
}

std::optional<config::NotifyItem> Notifications::Enabled(const std::string& name) const {
  auto s = GetState();
  if (const auto* item = Item(s->enabled, name)) return *item;
  return std::nullopt;
}

std::optional<config::MessageConfig> Notifications::Message() const { return GetState()->message; }

void Notifications::RunInitNotifications() {
  auto s = GetState();
  if (const auto* item = Item(s->enabled, "certDate")) {
    auto certs = mid::GetCerts(mid::CertKindAll);
    if (!certs.empty()) CheckExpiry(*item, *certs.front());
  }
  if (Item(s->enabled, "action")) {
    auto certs = mid::GetCerts(mid::CertKindSign);
    if (!certs.empty()) StartFlow(&ManagementActions::doReceiveAction, std::move(certs), *s);
  }
}

void Notifications::OnDeviceInsert(const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataDevice>(&data);
  if (!ev || !ev->Device) return;
  auto s = GetState();
  const auto certs = ev->Device->GetCerts(mid::CertKindSign);
  const mid::Cert* first = certs.empty() ? nullptr : certs.front().get();

  if (const auto* item = Item(s->enabled, "deviceInsert")) {
    if (!first) {
      (void)ShowSimpleNotification("设备插入", "设备中没有证书");
    } else if (IssuerPasses(*item, *first)) {
      (void)ShowSimpleNotification("设备插入", "证书: " + CommonName(*first));
    }
  }
  if (const auto* item = Item(s->enabled, "defaultPassword")) {
    auto app = ev->Device->GetApp("DEZU_ECC_APP");
    if (app && *app) {
      auto info = mid::GetPinInfo(**app);
      if (info && info->DefaultPin && (!first || IssuerPasses(*item, *first))) {
        (void)ShowSimpleNotification(
            "修改密码提示", "您的设备使用默认初始密码，为保证您证书使用安全，建议立即修改");
      }
    }
  }
  if (const auto* item = Item(s->enabled, "certDate");
      item && first && IssuerPasses(*item, *first)) {
    CheckExpiry(*item, *first);
  }
  if (const auto* item = Item(s->enabled, "action"); item && first && IssuerPasses(*item, *first)) {
    StartFlow(&ManagementActions::doReceiveAction, certs, *s);
  }
}

void Notifications::OnDeviceRemove(const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataDevice>(&data);
  if (!ev || !Item(GetState()->enabled, "deviceRemove")) return;
  (void)ShowSimpleNotification("设备拔出", "设备: " + ev->DeviceName);
}

void Notifications::OnUserEvent(const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataUser>(&data);
  if (!ev) return;
  auto s = GetState();
  const EnabledItems& enabled = s->enabled;
  const std::string& name = ev->Name;
  auto signCerts = [&] {
    return ev->Device ? ev->Device->GetCerts(mid::CertKindSign) : std::vector<mid::CertPtr>{};
  };

  if (name == "lock") {
    const auto* item = Item(enabled, "lock");
    if (!item) return;
    const auto certs = signCerts();
    if (!certs.empty() && !IssuerPasses(*item, *certs.front())) return;
    (void)ShowLongShowNotification(
        "设备锁死",
        "由于您连续多次输入错误密码已导致设备锁死，必须先解锁设备才可继续"
        "使用，您可以通过网络远程申请解锁",
        Buttons(*item));
  } else if (name == "login") {
    const auto* item = Item(enabled, "installSilent");
    if (!item) return;
    LogInfo("OnUserEvent", "get a event user login");
    auto certs = signCerts();
    if (!certs.empty() && IssuerPasses(*item, *certs.front())) {
      StartFlow(&ManagementActions::doInstallSilentAction, std::move(certs), *s);
    }
  } else if (name == "format") {
    if (Item(enabled, "format")) (void)ShowSimpleNotification("格式化完成", "格式化成功");
  } else if (name == "unlock") {
    if (Item(enabled, "unlock")) (void)ShowSimpleNotification("解锁完成", "设备已解锁");
  } else if (name == "wrong-password") {
    if (!Item(enabled, "wrongPassword")) return;
    std::string text = "您输入的密码错误，请谨慎输入，多次错误将导致设备锁死";
    if (!ev->Object.empty()) {
      mid::WrongPasswordObjectData obj;
      if (!ReadObject(ev->Object, obj)) obj.retryTimes = 0;
      text = "您输入的密码错误，还剩余" + std::to_string(obj.retryTimes) +
             "次重试机会，请谨慎输入，多次错误将导致设备锁死";
    }
    (void)ShowSimpleNotification("密码错误", text);
  } else if (name == "update-cert-begin") {
    if (Item(enabled, "updateCertBegin")) {
      (void)ShowSimpleNotification("正在更新证书", "在更新过程中请不要拔出设备，请稍候...");
    }
  } else if (name == "install-cert-begin") {
    if (Item(enabled, "installCertBegin")) {
      (void)ShowSimpleNotification("正在安装证书", "在安装过程中请不要拔出设备，请稍候...");
    }
  } else if (name == "update-cert-end") {
    if (!Item(enabled, "updateCertEnd")) return;
    mid::UpdateCertEndObjectData obj;
    if (!ReadObject(ev->Object, obj)) {
      (void)ShowSimpleNotification("更新证书", "证书更新完成");
    } else if (obj.success) {
      (void)ShowSimpleNotification("更新证书成功", "证书: " + obj.cn + ", 有效期: " + obj.date);
    } else {
      (void)ShowSimpleNotification("更新证书失败", obj.message);
    }
  } else if (name == "install-cert-end") {
    if (!Item(enabled, "installCertEnd")) return;
    mid::InstallCertEndObjectData obj;
    if (!ReadObject(ev->Object, obj)) {
      (void)ShowSimpleNotification("安装证书", "证书安装完成");
    } else if (obj.success) {
      (void)ShowSimpleNotification("安装证书成功", "证书: " + obj.cn);
    } else {
      (void)ShowSimpleNotification("安装证书失败", obj.message);
    }
  }
}

std::shared_ptr<Notifications> CurrentNotifications() {
  return common::Installed<Notifications>::Current();
}

std::shared_ptr<Notifications> InstallNotifications(std::shared_ptr<Notifications> notifications) {
  return common::Installed<Notifications>::Install(std::move(notifications));
}

void InitNotify(const config::WsConfig& cfg, std::chrono::milliseconds startupDelay) {
  CurrentNotifications()->Init(cfg, startupDelay);
}
void StopNotify() { CurrentNotifications()->Stop(); }
void WaitNotifyTasks() { CurrentNotifications()->Wait(); }
std::optional<config::NotifyItem> EnabledNotify(const std::string& name) {
  return CurrentNotifications()->Enabled(name);
}
std::optional<config::MessageConfig> NotifyMessageConfig() {
  return CurrentNotifications()->Message();
}
void RunInitNotifications() { CurrentNotifications()->RunInitNotifications(); }
void OnDeviceInsert(mid::EventType, const mid::EventData& data) {
  CurrentNotifications()->OnDeviceInsert(data);
}
void OnDeviceRemove(mid::EventType, const mid::EventData& data) {
  CurrentNotifications()->OnDeviceRemove(data);
}
void OnUserEvent(mid::EventType, const mid::EventData& data) {
  CurrentNotifications()->OnUserEvent(data);
}

void NamedNotificationImp::Message(const std::string& name, const std::string& title,
                                   const std::string& text) {
  auto n = notifications_.lock();
  if (n && n->Enabled(name)) (void)ShowSimpleNotification(title, text);
}

void NamedNotificationImp::MessageWithActions(const std::string&, const std::string&,
                                              const std::string&, const std::vector<Action>&) {}

}  // namespace mw::ws::notify
