// The test seal-making control, on the scripted objects of testing/scriptedcontrol, its
// folder named by MW_TEST_SEALCONTROL_DIR. Beside what the script answers, it keeps the seals
// it made in the folder's "seals" (one serial number a line; "made" counts them, "lasterror"
// is the text GetErrMsg gives): MakeSeal wants a description of its own with a seal name and
// gives it the serial number "SEAL0001", "SEAL0002", ...; DeleteSeal_s answers false for a
// serial number it does not hold.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/automation/server.h"
#include "plugins/sealmaker/seal_interfaces.h"
#include "testing/scriptedcontrol/scripted_control.h"

namespace {

namespace sc = mw::testing::scriptedcontrol;
namespace au = platform::automation;
using au::HRESULT;
using au::Variant;

constexpr const char* kDirEnv = "MW_TEST_SEALCONTROL_DIR";

class SealInfo final : public sc::ScriptedObject {
 public:
  SealInfo(au::Host* host, sc::Files files) : ScriptedObject(host, std::move(files), "SealInfo") {}
  std::map<std::string, Variant, std::less<>> values;  // by property name

 protected:
  HRESULT Run(std::string_view name, std::span<const Variant> args, Variant& result) override {
    namespace i = plugins::sealmaker::info;
    if (name == i::get_TransPicB64.name || name == i::get_SealSN.name) {
      auto it = values.find(name.substr(4));
      if (it == values.end()) return au::E_FAIL;
      result = it->second;
      return au::S_OK;
    }
    for (const auto* op :
         {&i::put_UserName, &i::put_SealName, &i::put_Holder, &i::put_IDCard, &i::put_Phone,
          &i::put_TransPicB64, &i::put_DisabledKeyname, &i::put_CertSubjectCN}) {
      if (name != op->name) continue;
      if (HRESULT hr = sc::CheckArgs(args, {au::VarType::BStr}); hr != 0) return hr;
      values[std::string(name.substr(4))] = args[0];
      return au::S_OK;
    }
    for (const auto* op :
         {&i::put_EnableDate, &i::put_DisableDate, &i::put_SealPicHeight, &i::put_SealPicWidth}) {
      if (name != op->name) continue;
      if (HRESULT hr = sc::CheckArgs(args, {au::VarType::I4}); hr != 0) return hr;
      values[std::string(name.substr(4))] = args[0];
      return au::S_OK;
    }
    return au::DISP_E_UNKNOWNNAME;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

class SealMakerControl final : public sc::ScriptedObject {
 public:
  SealMakerControl(au::Host* host, sc::Files files)
      : ScriptedObject(host, std::move(files), "SealMakerControl") {}

 protected:
  HRESULT Run(std::string_view name, std::span<const Variant> args, Variant& result) override {
    namespace c = plugins::sealmaker::control;
    std::vector<std::string> seals = Lines(files_.Read("seals"));
    if (name == c::GetErrMsg.name) {
      result = Variant::BStr(sc::Wide(files_.Read("lasterror")));
    } else if (name == c::CreateSealInfo.name) {
      result = Variant::Object(sc::Make<SealInfo>(host_, files_));
    } else if (name == c::GetSealCount.name) {
      result = Variant::I4(static_cast<int32_t>(seals.size()));
    } else if (name == c::MakeSeal.name) {
      if (HRESULT hr = sc::CheckArgs(args, {au::VarType::Object}); hr != 0) return hr;
      auto* seal = dynamic_cast<SealInfo*>(args[0].object().get());
      if (!seal) return au::DISP_E_TYPEMISMATCH;
      auto sealName = seal->values.find("SealName");
      if (sealName == seal->values.end() || sealName->second.bstr().empty()) {
        return Error("印章名称为空");
      }
      const int made = std::atoi(files_.Read("made").c_str()) + 1;
      files_.Write("made", std::to_string(made));
      char sn[16];
      std::snprintf(sn, sizeof sn, "SEAL%04d", made);
      seal->values["SealSN"] = Variant::BStr(sc::Wide(sn));
      files_.Write("seals", files_.Read("seals") + sn + "\n");
    } else if (name == c::DeleteSeal_s.name) {
      if (HRESULT hr = sc::CheckArgs(args, {au::VarType::BStr}); hr != 0) return hr;
      const std::string sn = sc::Narrow(args[0].bstr());
      std::string kept;
      bool found = false;
      for (const auto& s : seals) {
        if (s == sn && !found) {
          found = true;
        } else {
          kept += s + "\n";
        }
      }
      if (found) {
        files_.Write("seals", kept);
      } else {
        files_.Write("lasterror", "印章不存在");
      }
      result = Variant::Bool(found);
    } else {
      return au::DISP_E_UNKNOWNNAME;
    }
    return au::S_OK;
  }

 private:
  HRESULT Error(const std::string& text) {
    files_.Write("lasterror", text);
    return au::E_INVALIDARG;
  }
};

}  // namespace

extern "C" HRESULT AutomationCreateObject(const char* clsid, au::Host* host,
                                          au::AutomationObject** out) {
  return sc::CreateControlObject<SealMakerControl>(clsid, plugins::sealmaker::kControlClsid,
                                                   kDirEnv, host, out);
}
