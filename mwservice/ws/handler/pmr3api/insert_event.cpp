#include "mwservice/ws/handler/pmr3api/insert_event.h"

#include "mwservice/common/json.h"
#include "mwservice/common/notification/factory/factory.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/ws/log.h"
#include "mwservice/ws/notify/notify.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::handler::pmr3api {

void OnDeviceInsert(const pmr3::connect::detect::Terminal& terminal, int id,
                    const pmr3::connect::handler::GetDeviceInfoResponse& info) {
  const std::string& label = info.DeviceName.empty() ? info.CertIdentityId : info.DeviceName;
  if (ws::notify::EnabledNotify("deviceInsert")) {
    (void)common::notification::factory::ShowSimpleNotification(
        "PMR设备已连接", "PMR设备已连接，设备：" + label + "，序列号：" + info.DeviceSn);
  }
  ws::LogInfo("[EVENT] PMRDevice Insert");
  if (auto service = terminal.Service(); service && service->IsReverseEnable()) {
    Status st = id == 1 || id == 2 ? service->AdbSetTime() : service->AdbAddReverseIfNotExist();
    if (!st) pmr3::config::LogError("StartDetect", st.error());
  }
  service::Pmr3Sessions().Broadcast("2|deviceInsert|" + json::ToJson(info));
}

void WaitDeviceInsertEvent(pmr3::connect::detect::Terminal& terminal) {
  auto detect = terminal.Detect();
  if (!detect) return;
  (*detect)->OnDevice(
      [&terminal](int id,
                  std::shared_ptr<const pmr3::connect::handler::GetDeviceInfoResponse> info) {
        OnDeviceInsert(terminal, id, *info);
      });
}

}  // namespace mw::ws::handler::pmr3api
