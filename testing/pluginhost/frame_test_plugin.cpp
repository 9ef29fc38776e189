// A plug-in on the frame for the frame's and the control binding's tests: its methods show
// what the frame does with replies, and run the binding's operations one by one; "P11." and a
// name runs the P11 plug-in's method of that name on the same binding.
#include <json/json.h>

#include <stdexcept>

#include "plugins/frame/plugin.h"
#include "plugins/frame/reply.h"
#include "plugins/p11/dispatcher.h"
#include "plugins/p11/p11_control.h"
#include "plugins/p11/p11_plugin.h"
#include "plugins/p11/text.h"

namespace {

using plugins::p11::ObjectPtr;
using plugins::p11::Variant;

std::string SerialOf(const ObjectPtr& object, const plugins::p11::Operation& op) {
  Variant v;
  return plugins::p11::Invoke(object, op, {}, &v) == 0 ? plugins::p11::BstrToAnsi(v.bstr()) : "";
}

class FrameTestPlugin final : public plugins::frame::Plugin {
 public:
  std::string Dispatch(const std::string& name, const std::string& data) override {
    if (name == "Echo") return data;
    if (name == "Nul") return std::string("ab\0cd", 5);
    if (name == "Throw") throw std::runtime_error("thrown");
    if (name.rfind("P11.", 0) == 0) return plugins::p11::Dispatch(p11_, name.substr(4), data);
    Json::Value reply(Json::objectValue);
    std::string msg;
    int32_t rc = 0;
    if (name == "Reply") {
      reply["b"] = "\xD6\xD0";
      reply["a"] = 1;
      reply["c"]["z"] = "x";
      reply["c"]["y"] = true;
      return plugins::frame::WriteReply(reply);
    } else if (name == "Count") {
      if (!binding_.EnsureControl()) {
        rc = -1;
        msg = binding_.errorText;
      } else {
        Variant n;
        rc = binding_.Call(binding_.control, plugins::p11::control::GetDeviceCount, {}, &n, msg);
        if (rc == 0) reply["count"] = n.i4();
      }
    } else if (name == "SelectSign") {
      rc = binding_.SelectSignCert(msg);
    } else if (name == "SelectCrypt") {
      rc = binding_.SelectCryptCert(msg);
    } else if (name == "SelectCert") {
      rc = binding_.SelectCert(msg);
    } else if (name == "SelectDevice") {
      rc = binding_.SelectDevice(msg);
    } else if (name == "Selections") {
      if (binding_.EnsureControl()) reply["devices"] = binding_.RefreshSelections();
      reply["cert"] = SerialOf(binding_.currentCert, plugins::p11::cert::GetCertSN);
      reply["sign"] = SerialOf(binding_.signCert, plugins::p11::cert::GetCertSN);
      reply["encrypt"] = SerialOf(binding_.encryptCert, plugins::p11::cert::GetCertSN);
      reply["device"] = SerialOf(binding_.currentDevice, plugins::p11::device::GetSN);
    } else {
      rc = -1;
      msg = plugins::p11::BstrToUtf8(u"消息错误");
    }
    reply["ret"] = rc;
    if (rc != 0) reply["msg"] = msg;
    return plugins::frame::WriteReply(reply);
  }

  bool RegisterCallback(const char* context, KLWSCallback callback) override {
    return binding_.RegisterCallback(context, callback) == 0;
  }

 private:
  plugins::p11::P11Plugin p11_;
  plugins::p11::P11Control& binding_ = p11_.binding;
};

}  // namespace

std::unique_ptr<plugins::frame::Plugin> plugins::frame::MakePlugin() {
  return std::make_unique<FrameTestPlugin>();
}
