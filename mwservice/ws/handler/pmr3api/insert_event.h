#pragma once
// The terminal's arrival told to the pages of the "/pmr3" service: a notice for the person
// when "deviceInsert" is enabled, the clock or the adb reverse when the service offers them,
// and the event frame "2|deviceInsert|<the terminal's information>" to every page of that
// service (plain and TLS alike), none of another.

#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/connect/handler/commands.h"

namespace mw::ws::handler::pmr3api {

// Registers the arrival's action with the terminal client's detector; the terminal service's
// start calls it once, before its listeners serve. Without a detector it does nothing.
void WaitDeviceInsertEvent(pmr3::connect::detect::Terminal& terminal);

// The action for an arrival of the model id with its information.
void OnDeviceInsert(const pmr3::connect::detect::Terminal& terminal, int id,
                    const pmr3::connect::handler::GetDeviceInfoResponse& info);

}  // namespace mw::ws::handler::pmr3api
