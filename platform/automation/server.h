#pragma once
// The entry of a control library: the loader calls AutomationCreateObject with the class
// asked for and its Host, and takes over the one reference of the object given in *out.

#include "platform/automation/apartment.h"
#include "platform/automation/automation.h"
#include "platform/automation/variant.h"

namespace platform::automation {

using CreateObjectEntry = HRESULT (*)(const char* clsid, Host* host, AutomationObject** out);
inline constexpr const char* kCreateObjectEntry = "AutomationCreateObject";

}  // namespace platform::automation
