#include "mwservice/ws/notify/notify.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/common/task_group.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/ws/log.h"

namespace mw::ws::notify {
namespace {

namespace mid = middleware;
using common::notification::Action;
using common::notification::ShowLongShowNotification;
using common::notification::ShowSimpleNotification;

struct State {
  std::map<std::string, config::NotifyItem> enabled;
  std::optional<config::MessageConfig> message;
  mid::CertIdPolicies policies;
};

// The events run here, one after another in the order they came, so that the bus's
// dispatcher never waits for a key query or a full notification queue.
class EventTask {
 public:
  void Start() {
    std::lock_guard lock(mu_);
    stop_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (stop_ || !thread_.joinable()) return;
    jobs_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void Stop() {
    std::thread t;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      jobs_.clear();
      cv_.notify_all();
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) break;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      fn();
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
    busy_ = false;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

struct Module {
  std::mutex mu;
  std::shared_ptr<const State> state = std::make_shared<State>();
  std::shared_ptr<ManagementActions> actions;
  std::set<mid::EventType> subscribed;
  std::jthread startupCheck;
  EventTask events;
  common::TaskGroup flows;
};

Module& M() {
  static auto* m = new Module();  // used until the process ends
  return *m;
}

std::shared_ptr<const State> GetState() {
  std::lock_guard lock(M().mu);
  return M().state;
}

std::shared_ptr<ManagementActions> GetActions() {
  std::lock_guard lock(M().mu);
  return M().actions;
}

const config::NotifyItem* Item(const State& s, const std::string& name) {
  auto it = s.enabled.find(name);
  return it == s.enabled.end() ? nullptr : &it->second;
}

// Each subscription's identity, so that StopNotify can take it back.
constexpr char kInsertId = 0, kRemoveId = 0, kUserId = 0;

void Subscribe(mid::EventType type) {
  if (!M().subscribed.insert(type).second) return;
  const void* id = type == mid::EventDeviceInsert   ? &kInsertId
                   : type == mid::EventDeviceRemove ? &kRemoveId
                                                    : &kUserId;
  void (*fn)(mid::EventType, const mid::EventData&) =
      type == mid::EventDeviceInsert   ? OnDeviceInsert
      : type == mid::EventDeviceRemove ? OnDeviceRemove
                                       : OnUserEvent;
  mid::OnEvent(type, std::nullopt,
               mid::EventCallback(id, [fn](mid::EventType t, const mid::EventData& d) {
                 M().events.Post([fn, t, d] { fn(t, d); });
               }));
}

void Unsubscribe() {
  for (auto type : M().subscribed) {
    const void* id = type == mid::EventDeviceInsert   ? &kInsertId
                     : type == mid::EventDeviceRemove ? &kRemoveId
                                                      : &kUserId;
    mid::RemoveEvent(type, mid::EventCallback(id, nullptr));
  }
  M().subscribed.clear();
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

void StartFlow(void (ManagementActions::*flow)(const config::MessageConfig&,
                                               const std::vector<mid::CertPtr>&),
               const config::MessageConfig& message, std::vector<mid::CertPtr> certs) {
  auto actions = GetActions();
  if (!actions) return;
  M().flows.Spawn(
      [actions, flow, message, certs = std::move(certs)] { ((*actions).*flow)(message, certs); });
}

template <class T>
bool ReadObject(const std::string& text, T& out) {
  return static_cast<bool>(json::Unmarshal(text, out));
}

}  // namespace

void SetManagementActions(std::shared_ptr<ManagementActions> actions) {
  std::lock_guard lock(M().mu);
  M().actions = std::move(actions);
}

void InitNotify(const config::WsConfig& cfg, std::chrono::milliseconds startupDelay) {
  StopNotify();
  if (!cfg.notify || !cfg.notify->enable) return;
  auto state = std::make_shared<State>();
  bool named = false;
  for (const auto& item : cfg.notify->notifies) {
    if (!item.enable) continue;
    const std::string& n = item.name;
    if (n == "action" || n == "message") {
      state->message = cfg.message;
      state->policies.clear();
      for (const auto& p : cfg.certIdPolicies) state->policies[p.issuer] = p.certIdPolicy;
      Subscribe(mid::EventDeviceInsert);
    } else if (n == "certDate" || n == "deviceInsert" || n == "defaultPassword") {
      Subscribe(mid::EventDeviceInsert);
    } else if (n == "deviceRemove") {
      Subscribe(mid::EventDeviceRemove);
    } else if (n == "format" || n == "unlock" || n == "installSilent" || n == "installCertBegin" ||
               n == "installCertEnd" || n == "updateCertBegin" || n == "updateCertEnd" ||
               n == "lock" || n == "wrongPassword") {
      Subscribe(mid::EventUser);
    } else if (n == "pmr3CertUpdate" || n == "pmr3ScreenShare" || n == "pmr3AppUpdateBegin" ||
               n == "pmr3AppUpdateEnd" || n == "pmr3DeviceInsert") {
      named = true;
    }
    state->enabled[n] = item;
    LogInfo("InitNotify", "Enable " + n);
  }
  {
    std::lock_guard lock(M().mu);
    M().state = std::move(state);
  }
  if (named) {
    common::notification::SetCurrentNamedNotification(std::make_shared<NamedNotificationImp>());
  }
  M().events.Start();
  M().startupCheck = std::jthread([startupDelay](std::stop_token stop) {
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

void StopNotify() {
  { std::jthread check = std::move(M().startupCheck); }  // asked to stop and joined
  Unsubscribe();
  M().events.Stop();
  M().flows.Wait();
  common::notification::SetCurrentNamedNotification(nullptr);
  std::lock_guard lock(M().mu);
  M().state = std::make_shared<State>();
}

void WaitNotifyTasks() {
  mid::WaitEventTasks();
  M().events.Wait();
  M().flows.Wait();
}

std::optional<config::NotifyItem> EnabledNotify(const std::string& name) {
  auto s = GetState();
  if (const auto* item = Item(*s, name)) return *item;
  return std::nullopt;
}

std::optional<config::MessageConfig> NotifyMessageConfig() { return GetState()->message; }

mid::CertIdPolicies NotifyCertIdPolicies() { return GetState()->policies; }

void RunInitNotifications() {
  auto s = GetState();
  if (const auto* item = Item(*s, "certDate")) {
    auto certs = mid::GetCerts(mid::CertKindAll);
    if (!certs.empty()) CheckExpiry(*item, *certs.front());
  }
  if (Item(*s, "action")) {
    auto certs = mid::GetCerts(mid::CertKindSign);
    if (!certs.empty() && s->message) {
      StartFlow(&ManagementActions::doReceiveAction, *s->message, std::move(certs));
    }
  }
}

void OnDeviceInsert(mid::EventType, const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataDevice>(&data);
  if (!ev || !ev->Device) return;
  auto s = GetState();
  const auto certs = ev->Device->GetCerts(mid::CertKindSign);
  const mid::Cert* first = certs.empty() ? nullptr : certs.front().get();

  if (const auto* item = Item(*s, "deviceInsert")) {
    if (!first) {
      (void)ShowSimpleNotification("设备插入", "设备中没有证书");
    } else if (IssuerPasses(*item, *first)) {
      (void)ShowSimpleNotification("设备插入", "证书: " + CommonName(*first));
    }
  }
  if (const auto* item = Item(*s, "defaultPassword")) {
    auto app = ev->Device->GetApp("DEZU_ECC_APP");
    if (app && *app) {
      auto info = mid::GetPinInfo(**app);
      if (info && info->DefaultPin && (!first || IssuerPasses(*item, *first))) {
        (void)ShowSimpleNotification(
            "修改密码提示", "您的设备使用默认初始密码，为保证您证书使用安全，建议立即修改");
      }
    }
  }
  if (const auto* item = Item(*s, "certDate"); item && first && IssuerPasses(*item, *first)) {
    CheckExpiry(*item, *first);
  }
  if (const auto* item = Item(*s, "action");
      item && first && IssuerPasses(*item, *first) && s->message) {
    StartFlow(&ManagementActions::doReceiveAction, *s->message, certs);
  }
}

void OnDeviceRemove(mid::EventType, const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataDevice>(&data);
  if (!ev || !Item(*GetState(), "deviceRemove")) return;
  (void)ShowSimpleNotification("设备拔出", "设备: " + ev->DeviceName);
}

void OnUserEvent(mid::EventType, const mid::EventData& data) {
  const auto* ev = std::get_if<mid::EventDataUser>(&data);
  if (!ev) return;
  auto s = GetState();
  const std::string& name = ev->Name;
  auto signCerts = [&] {
    return ev->Device ? ev->Device->GetCerts(mid::CertKindSign) : std::vector<mid::CertPtr>{};
  };

  if (name == "lock") {
    const auto* item = Item(*s, "lock");
    if (!item) return;
    const auto certs = signCerts();
    if (!certs.empty() && !IssuerPasses(*item, *certs.front())) return;
    (void)ShowLongShowNotification(
        "设备锁死",
        "由于您连续多次输入错误密码已导致设备锁死，必须先解锁设备才可继续"
        "使用，您可以通过网络远程申请解锁",
        Buttons(*item));
  } else if (name == "login") {
    const auto* item = Item(*s, "installSilent");
    if (!item) return;
    LogInfo("OnUserEvent", "get a event user login");
    auto certs = signCerts();
    if (!certs.empty() && IssuerPasses(*item, *certs.front()) && s->message) {
      StartFlow(&ManagementActions::doInstallSilentAction, *s->message, std::move(certs));
    }
  } else if (name == "format") {
    if (Item(*s, "format")) (void)ShowSimpleNotification("格式化完成", "格式化成功");
  } else if (name == "unlock") {
    if (Item(*s, "unlock")) (void)ShowSimpleNotification("解锁完成", "设备已解锁");
  } else if (name == "wrong-password") {
    if (!Item(*s, "wrongPassword")) return;
    std::string text = "您输入的密码错误，请谨慎输入，多次错误将导致设备锁死";
    if (!ev->Object.empty()) {
      mid::WrongPasswordObjectData obj;
      if (!ReadObject(ev->Object, obj)) obj.retryTimes = 0;
      text = "您输入的密码错误，还剩余" + std::to_string(obj.retryTimes) +
             "次重试机会，请谨慎输入，多次错误将导致设备锁死";
    }
    (void)ShowSimpleNotification("密码错误", text);
  } else if (name == "update-cert-begin") {
    if (Item(*s, "updateCertBegin")) {
      (void)ShowSimpleNotification("正在更新证书", "在更新过程中请不要拔出设备，请稍候...");
    }
  } else if (name == "install-cert-begin") {
    if (Item(*s, "installCertBegin")) {
      (void)ShowSimpleNotification("正在安装证书", "在安装过程中请不要拔出设备，请稍候...");
    }
  } else if (name == "update-cert-end") {
    if (!Item(*s, "updateCertEnd")) return;
    mid::UpdateCertEndObjectData obj;
    if (!ReadObject(ev->Object, obj)) {
      (void)ShowSimpleNotification("更新证书", "证书更新完成");
    } else if (obj.success) {
      (void)ShowSimpleNotification("更新证书成功", "证书: " + obj.cn + ", 有效期: " + obj.date);
    } else {
      (void)ShowSimpleNotification("更新证书失败", obj.message);
    }
  } else if (name == "install-cert-end") {
    if (!Item(*s, "installCertEnd")) return;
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

void NamedNotificationImp::Message(const std::string& name, const std::string& title,
                                   const std::string& text) {
  if (EnabledNotify(name)) (void)ShowSimpleNotification(title, text);
}

void NamedNotificationImp::MessageWithActions(const std::string&, const std::string&,
                                              const std::string&, const std::vector<Action>&) {}

}  // namespace mw::ws::notify
