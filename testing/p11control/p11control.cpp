// The test P11 control (p11control.h).
#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/automation/server.h"
#include "platform/codepage.h"
#include "plugins/p11/p11_interfaces.h"

namespace {

namespace au = platform::automation;
using au::HRESULT;
using au::ObjectPtr;
using au::Variant;

std::atomic<int> g_live{0};

// Leaked on purpose: objects may be released while the process ends.
std::mutex& StatsMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::map<std::string, int>& Calls() {
  static auto* calls = new std::map<std::string, int>;
  return *calls;
}

Json::Value Script() {
  Json::Value root;
  const char* path = std::getenv("MW_TEST_P11CONTROL_SCRIPT");
  if (!path) return root;
  std::ifstream in(path, std::ios::binary);
  Json::CharReaderBuilder b;
  std::string errs;
  if (!Json::parseFromStream(b, in, &root, &errs)) return Json::Value();
  return root;
}

std::u16string Wide(const std::string& utf8) {
  std::string be = platform::GbkToUtf16Be(platform::Utf8ToGbkLossy(utf8));
  std::u16string out;
  for (size_t i = 0; i + 1 < be.size(); i += 2) {
    out.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(be[i]) << 8 | static_cast<uint8_t>(be[i + 1])));
  }
  return out;
}

class Object : public au::AutomationObject {
 public:
  explicit Object(au::Host* host) : host_(host) { ++g_live; }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Invoke(std::string_view name, std::span<const Variant> args, Variant* result) override {
    {
      std::lock_guard lock(StatsMu());
      ++Calls()[std::string(name)];
    }
    const Json::Value script = Script();
    const Json::Value& fail = script["fail"][std::string(name)];
    if (fail.isObject()) {
      if (fail.isMember("desc")) host_->SetErrorInfo(Wide(fail["desc"].asString()));
      return static_cast<HRESULT>(fail["hr"].asInt64());
    }
    return Run(script, name, args, *result);
  }

 protected:
  ~Object() override { --g_live; }
  virtual HRESULT Run(const Json::Value& script, std::string_view name,
                      std::span<const Variant> args, Variant& result) = 0;
  au::Host* host_;

 private:
  std::atomic<uint32_t> refs_{0};
};

template <class T, class... A>
ObjectPtr Make(A&&... a) {
  return ObjectPtr(new T(std::forward<A>(a)...));
}

// The device of the script with the serial number, or null.
const Json::Value* DeviceIn(const Json::Value& script, const std::string& sn) {
  for (const auto& d : script["devices"]) {
    if (d["sn"].asString() == sn) return &d;
  }
  return nullptr;
}

class Device final : public Object {
 public:
  Device(au::Host* host, std::string sn) : Object(host), sn_(std::move(sn)) {}

 protected:
  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant>,
              Variant& result) override {
    const Json::Value* d = DeviceIn(script, sn_);
    if (name == p11::device::GetSN.name) {
      result = Variant::BStr(Wide(sn_));
    } else if (name == p11::device::GetName.name) {
      result = Variant::BStr(Wide(d ? (*d)["name"].asString() : ""));
    } else if (name == p11::device::IsValid.name) {
      result = Variant::Bool(d && (*d).get("valid", true).asBool());
    } else {
      return au::DISP_E_UNKNOWNNAME;
    }
    return au::S_OK;
  }

 private:
  std::string sn_;
};

class Cert final : public Object {
 public:
  Cert(au::Host* host, std::string sn, std::string device)
      : Object(host), sn_(std::move(sn)), device_(std::move(device)) {}

 protected:
  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant>,
              Variant& result) override {
    if (name == p11::cert::GetCertSN.name) {
      result = Variant::BStr(Wide(sn_));
    } else if (name == p11::cert::GetDevice.name) {
      if (!DeviceIn(script, device_)) return au::E_FAIL;
      result = Variant::Object(Make<Device>(host_, device_));
    } else {
      return au::DISP_E_UNKNOWNNAME;
    }
    return au::S_OK;
  }

 private:
  std::string sn_, device_;
};

class Utility final : public Object {
 public:
  using Object::Object;

 protected:
  HRESULT Run(const Json::Value&, std::string_view, std::span<const Variant>, Variant&) override {
    return au::DISP_E_UNKNOWNNAME;
  }
};

class Control;
std::mutex& InstancesMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<Control*>& Instances() {
  static auto* set = new std::set<Control*>;
  return *set;
}

class Control final : public Object {
 public:
  explicit Control(au::Host* host) : Object(host) {
    std::lock_guard lock(InstancesMu());
    Instances().insert(this);
  }

  // Posts one event to the thread that set the callback; false without a callback.
  bool Fire(const std::string& name) {
    if (!sink_) return false;
    ObjectPtr sink = sink_;
    auto task = [sink, name] {
      Variant ignored;
      sink->Invoke(name, {}, &ignored);
    };
    if (queue_) {
      queue_->Post(au::Message{0x8001, task});
    } else {
      task();
    }
    return true;
  }

 protected:
  ~Control() override {
    std::lock_guard lock(InstancesMu());
    Instances().erase(this);
  }

  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant> args,
              Variant& result) override {
    namespace c = p11::control;
    auto certs = [&](const char* kind) {
      std::vector<std::pair<std::string, std::string>> out;  // serial, device
      for (const auto& d : script["devices"]) {
        for (const auto& cert : d["certs"]) {
          if (!kind || cert["kind"].asString() == kind) {
            out.emplace_back(cert["sn"].asString(), d["sn"].asString());
          }
        }
      }
      return out;
    };
    auto item = [&](const std::vector<std::pair<std::string, std::string>>& list,
                    int32_t i) -> HRESULT {
      if (i < 0 || static_cast<size_t>(i) >= list.size()) return au::E_INVALIDARG;
      result = Variant::Object(Make<Cert>(host_, list[i].first, list[i].second));
      return au::S_OK;
    };
    auto index = [&] { return args.empty() ? 0 : args[0].i4(); };
    auto chosen = [&] { return script["select"].get(std::string(name), 0).asInt(); };
    const int32_t devices = static_cast<int32_t>(script["devices"].size());
    if (name == c::GetCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs(nullptr).size()));
    } else if (name == c::GetSignCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs("sign").size()));
    } else if (name == c::GetEncryptCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs("encrypt").size()));
    } else if (name == c::GetCert.name) {
      return item(certs(nullptr), index());
    } else if (name == c::GetSignCert.name) {
      return item(certs("sign"), index());
    } else if (name == c::GetEncryptCert.name) {
      return item(certs("encrypt"), index());
    } else if (name == c::SelectCert.name) {
      return item(certs(nullptr), chosen());
    } else if (name == c::SelectSignCert.name) {
      return item(certs("sign"), chosen());
    } else if (name == c::SelectCryptCert.name) {
      return item(certs("encrypt"), chosen());
    } else if (name == c::GetDeviceCount.name) {
      result = Variant::I4(devices);
    } else if (name == c::GetDevice.name || name == c::SelectDevice.name) {
      int32_t i = name == c::GetDevice.name ? index() : chosen();
      if (i < 0 || i >= devices) return au::E_INVALIDARG;
      result = Variant::Object(Make<Device>(host_, script["devices"][i]["sn"].asString()));
    } else if (name == c::GetUtility.name) {
      result = Variant::Object(Make<Utility>(host_));
    } else if (name == c::SetCallback.name) {
      if (args.empty() || args[0].type() != au::VarType::Object) return au::DISP_E_TYPEMISMATCH;
      std::lock_guard lock(InstancesMu());
      sink_ = args[0].object();
      queue_ = host_->CurrentQueue();
    } else {
      return au::DISP_E_UNKNOWNNAME;
    }
    return au::S_OK;
  }

 private:
  ObjectPtr sink_;
  std::shared_ptr<au::MessageQueue> queue_;
};

}  // namespace

extern "C" {

HRESULT AutomationCreateObject(const char* clsid, au::Host* host, au::AutomationObject** out) {
  if (!out || !host) return au::E_POINTER;
  *out = nullptr;
  if (std::string(clsid) != p11::kControlClsid) return au::REGDB_E_CLASSNOTREG;
  auto* c = new Control(host);
  c->AddRef();
  *out = c;
  return au::S_OK;
}

int MWTEST_P11FireEvent(const char* name) {
  std::lock_guard lock(InstancesMu());
  int n = 0;
  for (Control* c : Instances()) n += c->Fire(name ? name : "") ? 1 : 0;
  return n;
}

int MWTEST_P11LiveObjects() { return g_live.load(); }

int MWTEST_P11Calls(const char* operation) {
  std::lock_guard lock(StatsMu());
  auto it = Calls().find(operation);
  return it == Calls().end() ? 0 : it->second;
}

}  // extern "C"
