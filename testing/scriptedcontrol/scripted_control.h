#pragma once
// What the test controls share: objects over the automation layer that log every call, and
// answer from a script where it names the operation, else by their own rules. A control's
// files lie in the folder named by its environment variable, read afresh on every call:
//   script.json  {"<operation>": {"hr": -2147467259, "desc": "...", "out": <value>}}
//                hr the result (0 when absent), desc the thread's error description, out the
//                output: a string, a number, true or false, or null or absent for none
//   calls.log    one line for each call, "Operation(\"text\",12,<Kind#1>)", and "+Kind#1" and
//                "-Kind#1" when an object is made and released
// RegisterControl enters a control library as a class in HKEY_CURRENT_USER of the registry
// under MW_REGISTRY_ROOT, RegisterProgId a ProgID that names the class.

#include <json/json.h>

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/apartment.h"
#include "platform/automation/automation.h"
#include "platform/automation/variant.h"

namespace mw::testing::scriptedcontrol {

namespace au = platform::automation;
using au::HRESULT;
using au::ObjectPtr;
using au::Variant;

// The folder of a control's files.
class Files {
 public:
  explicit Files(const char* dirEnv);
  Json::Value Script() const;
  void Log(const std::string& line) const;
  // A small file of the control's own state in the folder; "" when there is none.
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;
  // How many objects of the kind the log has seen made.
  int Made(const std::string& kind) const;

 private:
  std::string dir_;
};

std::u16string Wide(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);

// S_OK when the arguments are of these types, else the component model's error for it.
HRESULT CheckArgs(std::span<const Variant> args, std::initializer_list<au::VarType> types);

class ScriptedObject : public au::AutomationObject {
 public:
  // Logs "+kind#n", n counting the objects of the kind from 1.
  ScriptedObject(au::Host* host, Files files, const std::string& kind);
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  HRESULT Invoke(std::string_view name, std::span<const Variant> args, Variant* result) final;
  const std::string& label() const { return label_; }

 protected:
  ~ScriptedObject() override;
  // The object's own answer, where the script names nothing for the operation.
  virtual HRESULT Run(std::string_view name, std::span<const Variant> args, Variant& result) = 0;
  // Sets the caller's error description.
  void Describe(const std::string& utf8) { host_->SetErrorInfo(Wide(utf8)); }

  au::Host* host_;
  Files files_;

 private:
  std::string label_;
  std::atomic<uint32_t> refs_{0};
};

// One reference to a new object.
template <class T, class... A>
ObjectPtr Make(A&&... a) {
  return ObjectPtr(new T(std::forward<A>(a)...));
}

// The entry of a control library that serves the class `served` with T(host, files).
template <class T>
HRESULT CreateControlObject(const char* clsid, const char* served, const char* dirEnv,
                            au::Host* host, au::AutomationObject** out) {
  if (!out || !host) return au::E_POINTER;
  *out = nullptr;
  if (std::string_view(clsid) != served) return au::REGDB_E_CLASSNOTREG;
  auto* c = new T(host, Files(dirEnv));
  c->AddRef();
  *out = c;
  return au::S_OK;
}

bool RegisterControl(const char* clsid, const std::string& libraryPath);
bool RegisterProgId(const char* progId, const char* clsid);

}  // namespace mw::testing::scriptedcontrol
