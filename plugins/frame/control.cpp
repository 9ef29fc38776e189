#include "plugins/frame/control.h"

#include "platform/automation/apartment.h"
#include "platform/automation/class_registry.h"
#include "plugins/frame/text.h"

namespace plugins::frame {
namespace automation = platform::automation;

ObjectPtr CreateControl(const char* clsid) {
  automation::CoInitialize();
  ObjectPtr created;
  if (automation::CreateInstance(clsid, &created) != automation::S_OK) return nullptr;
  return created;
}

HRESULT Invoke(const ObjectPtr& object, const Operation& op, std::vector<Variant> args,
               Variant* out) {
  if (!object) return automation::E_POINTER;
  automation::TakeErrorInfo();
  Variant ignored;
  return object->Invoke(op.name, args, out ? out : &ignored);
}

Variant AnsiArg(std::string_view ansi) { return Variant::BStr(AnsiToBstr(ansi)); }

std::string ErrorDescription() {
  auto info = automation::TakeErrorInfo();
  return info ? BstrToUtf8(*info) : std::string();
}

}  // namespace plugins::frame
