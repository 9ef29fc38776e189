// The test terminal control, on the scripted objects of testing/scriptedcontrol, its folder
// named by MW_TEST_PMR3CONTROL_DIR. Where the script names nothing for an operation, it
// checks the arguments' types and answers: ComTransmitDataSyn its data back,
// GetSignImageSyn and ComGetGradeWithInfoSyn no text, GetGradeSyn 0.
#include "platform/automation/server.h"
#include "plugins/pmr3/pmr3_interfaces.h"
#include "testing/scriptedcontrol/scripted_control.h"

namespace {

namespace sc = mw::testing::scriptedcontrol;
namespace au = platform::automation;
using au::HRESULT;
using au::Variant;
using au::VarType;

constexpr const char* kDirEnv = "MW_TEST_PMR3CONTROL_DIR";

class Pmr3Control final : public sc::ScriptedObject {
 public:
  Pmr3Control(au::Host* host, sc::Files files)
      : ScriptedObject(host, std::move(files), "Pmr3Control") {}

 protected:
  HRESULT Run(std::string_view name, std::span<const Variant> args, Variant& result) override {
    namespace c = plugins::pmr3::control;
    if (name == c::GetSignImageSyn.name) {
      return sc::CheckArgs(args, {VarType::BStr, VarType::I4, VarType::I4});
    }
    if (name == c::ComGetGradeWithInfoSyn.name) {
      return sc::CheckArgs(args, {VarType::BStr, VarType::BStr, VarType::BStr, VarType::BStr});
    }
    if (name == c::ComTransmitDataSyn.name) {
      if (HRESULT hr = sc::CheckArgs(args, {VarType::BStr}); hr != 0) return hr;
      result = args[0];
      return au::S_OK;
    }
    if (name == c::GetGradeSyn.name) {
      if (HRESULT hr = sc::CheckArgs(args, {}); hr != 0) return hr;
      result = Variant::I4(0);
      return au::S_OK;
    }
    return au::DISP_E_UNKNOWNNAME;
  }
};

}  // namespace

extern "C" HRESULT AutomationCreateObject(const char* clsid, au::Host* host,
                                          au::AutomationObject** out) {
  return sc::CreateControlObject<Pmr3Control>(clsid, plugins::pmr3::kControlClsid, kDirEnv, host,
                                              out);
}
