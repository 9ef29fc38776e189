#pragma once
// How a plug-in reaches its outside control: created by class on the calling thread, its
// operations invoked by name (their positions in the interface kept beside them as data), and
// the error description a failed operation leaves on the thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/automation/variant.h"

namespace plugins::frame {

using platform::automation::HRESULT;
using platform::automation::ObjectPtr;
using platform::automation::Variant;

struct Operation {
  int position;
  std::string_view name;
};

// Initialises the calling thread for controls and creates the control of the class; null
// when it cannot be had.
ObjectPtr CreateControl(const char* clsid);

// Runs the operation; E_POINTER on a null object. The thread's earlier error description is
// dropped first, so that after a failure ErrorDescription tells of this call alone.
HRESULT Invoke(const ObjectPtr& object, const Operation& op, std::vector<Variant> args = {},
               Variant* out = nullptr);

// An ANSI text as the BSTR argument a control takes.
Variant AnsiArg(std::string_view ansi);

// The calling thread's error description in UTF-8 (through the ANSI code page), "" when
// there is none; it is read once.
std::string ErrorDescription();

}  // namespace plugins::frame
