// The test enrolment control, on the scripted objects of testing/scriptedcontrol. Where the
// script names nothing for an operation, it checks the arguments' types and the order of the
// calls (Initialize, OpenDevice, Enroll, GetMixedImage; CloseDevice only on an open device,
// Finalize only after Initialize) and answers GetMixedImage with the picture of
// testing/pmr1enroll/fake_picture.h in Base64.
#include "testing/pmr1control/pmr1control.h"

#include "platform/automation/server.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/scriptedcontrol/scripted_control.h"

namespace {

namespace sc = mw::testing::scriptedcontrol;
namespace au = platform::automation;
using au::HRESULT;
using au::Variant;
using au::VarType;

class Pmr1Control final : public sc::ScriptedObject {
 public:
  Pmr1Control(au::Host* host, sc::Files files)
      : ScriptedObject(host, std::move(files), "Pmr1Control") {}

 protected:
  HRESULT Run(std::string_view name, std::span<const Variant> args, Variant& result) override {
    const bool withNumber = name == "OpenDevice" || name == "GetMixedImage";
    if (name != "Initialize" && name != "OpenDevice" && name != "Enroll" &&
        name != "GetMixedImage" && name != "CloseDevice" && name != "Finalize") {
      return au::DISP_E_UNKNOWNNAME;
    }
    if (HRESULT hr = withNumber ? sc::CheckArgs(args, {VarType::I4}) : sc::CheckArgs(args, {});
        hr != au::S_OK) {
      return hr;
    }
    if (name == "Initialize") {
      initialized_ = true;
    } else if (name == "Finalize") {
      if (!initialized_) return Refuse("控件未初始化");
      initialized_ = false;
    } else if (name == "OpenDevice") {
      if (!initialized_) return Refuse("控件未初始化");
      open_ = true;
    } else if (name == "CloseDevice") {
      if (!open_) return Refuse("设备未打开");
      open_ = false;
    } else if (name == "Enroll") {
      if (!open_) return Refuse("设备未打开");
      enrolled_ = true;
    } else if (name == "GetMixedImage") {
      if (!enrolled_) return Refuse("没有签名");
      result = Variant::BStr(sc::Wide(mw::testing::pmr1enroll::kPictureB64));
    }
    return au::S_OK;
  }

 private:
  HRESULT Refuse(const std::string& why) {
    Describe(why);
    return au::E_FAIL;
  }

  bool initialized_ = false;
  bool open_ = false;
  bool enrolled_ = false;
};

}  // namespace

extern "C" HRESULT AutomationCreateObject(const char* clsid, au::Host* host,
                                          au::AutomationObject** out) {
  return sc::CreateControlObject<Pmr1Control>(clsid, mw::testing::pmr1control::kClsid,
                                              mw::testing::pmr1control::kDirEnv, host, out);
}
