// The test P11 control (p11control.h).
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/automation/server.h"
#include "platform/codepage.h"
#include "plugins/frame/base64.h"
#include "plugins/p11/p11_interfaces.h"

namespace {

namespace au = platform::automation;
namespace fs = std::filesystem;
using au::HRESULT;
using au::ObjectPtr;
using au::Variant;
using au::VarType;

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

std::atomic<int> g_live{0};

// What the control keeps between calls; leaked on purpose: objects may be released while the
// process ends.
struct State {
  std::mutex mu;
  std::map<std::string, int> calls;
  std::vector<std::string> log;
  std::string logText;
  std::map<std::string, std::map<std::string, std::string>> data;  // device, name: value
  std::set<std::string> ignored;                                   // device names
  std::map<std::string, Variant> registry;
  int pkcs7Made = 0;
};
State& S() {
  static auto* s = new State;
  return *s;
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
  return platform::FromUtf16Be(platform::GbkToUtf16Be(platform::Utf8ToGbkLossy(utf8)));
}

// UTF-16 to UTF-8 without any code page between: what the test sees is what arrived.
std::string Utf8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// The GBK bytes of a text (the files are ANSI files) and back.
std::string Gbk(const std::u16string& s) {
  return platform::Utf16BeToGbkLossy(platform::ToUtf16Be(s));
}
std::u16string FromGbk(const std::string& gbk) { return Wide(platform::GbkToUtf8(gbk)); }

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
    const std::string op(name);
    std::string line = Label() + "." + op + "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + Show(args[i]);
    line += ")";
    {
      std::lock_guard lock(S().mu);
      ++S().calls[op];
      S().log.push_back(line);
    }
    const Json::Value script = Script();
    for (const auto& t : script["throw"]) {
      const std::string what = t.asString();
      if (what == op || what == Label() + "." + op || what == line) {
        throw std::runtime_error("the control threw in " + line);
      }
    }
    const Json::Value* fail = &script["fail"][line];
    if (!fail->isObject()) fail = &script["fail"][Label() + "." + op];
    if (!fail->isObject()) fail = &script["fail"][op];
    if (fail->isObject()) {
      if (fail->isMember("desc")) host_->SetErrorInfo(Wide((*fail)["desc"].asString()));
      return static_cast<HRESULT>((*fail)["hr"].asInt64());
    }
    HRESULT hr = Run(script, name, args, *result);
    for (const auto& n : script["null"]) {
      if (hr == au::S_OK && n.asString() == op) *result = Variant();
    }
    return hr;
  }
  // How the log names the object.
  virtual std::string Label() const = 0;

  static std::string Show(const Variant& v) {
    switch (v.type()) {
      case VarType::I4:
        return std::to_string(v.i4());
      case VarType::Int:
        return "int:" + std::to_string(v.i4());
      case VarType::Bool:
        return v.boolVal() == au::VARIANT_TRUE ? "true" : v.boolVal() == 0 ? "false" : "bool?";
      case VarType::BStr:
        return "\"" + Utf8(v.bstr()) + "\"";
      case VarType::Date:
        return "date:" + std::to_string(v.date());
      case VarType::Bytes:
        return "bytes\"" + v.bytes() + "\"";
      case VarType::Object: {
        auto* o = dynamic_cast<Object*>(v.object().get());
        return o ? o->Label() : "object";
      }
      case VarType::Empty:
        break;
    }
    return "empty";
  }

 protected:
  ~Object() override { --g_live; }
  virtual HRESULT Run(const Json::Value& script, std::string_view name,
                      std::span<const Variant> args, Variant& result) = 0;
  HRESULT Fail(HRESULT hr, const std::string& desc) {
    host_->SetErrorInfo(Wide(desc));
    return hr;
  }
  au::Host* host_;

 private:
  std::atomic<uint32_t> refs_{0};
};

template <class T, class... A>
ObjectPtr Make(A&&... a) {
  return ObjectPtr(new T(std::forward<A>(a)...));
}

std::string Text(std::span<const Variant> args, size_t i) {
  return i < args.size() && args[i].type() == VarType::BStr ? Utf8(args[i].bstr()) : "";
}

// The device of the script with the serial number, or null.
const Json::Value* DeviceIn(const Json::Value& script, const std::string& sn) {
  for (const auto& d : script["devices"]) {
    if (d["sn"].asString() == sn) return &d;
  }
  return nullptr;
}

// A certificate of the script by its serial, in a device or outside all.
const Json::Value* CertIn(const Json::Value& script, const std::string& sn) {
  for (const auto& d : script["devices"]) {
    for (const auto& c : d["certs"]) {
      if (c["sn"].asString() == sn) return &c;
    }
  }
  for (const auto& c : script["certs"]) {
    if (c["sn"].asString() == sn) return &c;
  }
  return nullptr;
}

// A certificate object of the serial, on the device of the serial ("" for none).
ObjectPtr NewCert(au::Host* host, std::string sn, std::string device);

class Device final : public Object {
 public:
  Device(au::Host* host, std::string sn) : Object(host), sn_(std::move(sn)) {}
  std::string Label() const override { return sn_; }

 protected:
  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant> args,
              Variant& result) override {
    namespace d = plugins::p11::device;
    const Json::Value* dev = DeviceIn(script, sn_);
    if (name == d::GetSN.name) {
      result = Variant::BStr(Wide(sn_));
    } else if (name == d::GetName.name) {
      result = Variant::BStr(Wide(dev ? (*dev)["name"].asString() : ""));
    } else if (name == d::IsValid.name) {
      result = Variant::Bool(dev && (*dev).get("valid", true).asBool());
    } else if (name == d::Login.name || name == d::ChangePIN.name ||
               name == d::OnlineResetPinByURL.name || name == d::OnlineFormatByURL.name ||
               name == d::OnlineUnlockPINByURL.name || name == d::ImportECCKeyPair.name) {
      for (const auto& a : args) {
        if (a.type() != VarType::BStr) return au::DISP_E_TYPEMISMATCH;
      }
    } else if (name == d::GetSignCert.name || name == d::GetEncryptCert.name) {
      // The device's certificates of the kind, in the script's order.
      const char* kind = name == d::GetSignCert.name ? "sign" : "encrypt";
      int32_t i = args.empty() ? 0 : args[0].i4();
      for (const auto& c : dev ? (*dev)["certs"] : Json::Value()) {
        if (c["kind"].asString() == kind && i-- == 0) {
          result = Variant::Object(NewCert(host_, c["sn"].asString(), sn_));
          return au::S_OK;
        }
      }
      return au::E_INVALIDARG;
    } else if (name == d::UILogin.name || name == d::UIChangePIN.name || name == d::Logout.name) {
    } else if (name == d::ImportCert.name) {
      if (args.size() != 2 || args[1].type() != VarType::Bool) return au::DISP_E_TYPEMISMATCH;
    } else if (name == d::GenKeyPair.name) {
      if (args.size() != 2 || args[1].type() != VarType::Bool) return au::DISP_E_TYPEMISMATCH;
      result = Variant::BStr(Wide("PUB:" + Text(args, 0) + ":" + Show(args[1])));
    } else if (name == d::WriteDataText.name || name == d::WriteDataB64.name) {
      if (args.size() != 3 || args[2].type() != VarType::Bool) return au::DISP_E_TYPEMISMATCH;
      std::lock_guard lock(S().mu);
      S().data[sn_][Text(args, 0)] = Text(args, 1);
    } else if (name == d::ReadDataText.name || name == d::ReadDataB64.name ||
               name == d::DeleteData.name) {
      std::lock_guard lock(S().mu);
      auto& objects = S().data[sn_];
      // The script's objects read as if they had been written before.
      const Json::Value& given = script["data"][sn_][Text(args, 0)];
      if (given.isString()) objects.try_emplace(Text(args, 0), given.asString());
      auto it = objects.find(Text(args, 0));
      if (it == objects.end()) return Fail(au::E_INVALIDARG, "数据不存在");
      if (name == d::DeleteData.name) {
        objects.erase(it);
      } else {
        result = Variant::BStr(Wide(it->second));
      }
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
  std::string Label() const override { return sn_; }

 protected:
  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant> args,
              Variant& result) override {
    namespace c = plugins::p11::cert;
    static const Json::Value kNone;
    const Json::Value* found = CertIn(script, sn_);
    const Json::Value& me = found ? *found : kNone;
    auto text = [&](const std::string& t) {
      result = Variant::BStr(Wide(t));
      return au::S_OK;
    };
    if (name == c::GetCertSN.name) return text(sn_);
    if (name == c::GetCertB64.name) return text(me.get("b64", "MII" + sn_).asString());
    if (name == c::GetDevice.name) {
      if (me["nodevice"].asBool() || device_.empty()) return au::S_OK;
      if (!DeviceIn(script, device_)) return au::E_FAIL;
      result = Variant::Object(Make<Device>(host_, device_));
      return au::S_OK;
    }
    if (name == c::GetSubjectItem.name || name == c::GetIssuerItem.name) {
      // The index travels as VT_INT.
      if (args.size() != 1 || args[0].type() != VarType::Int) return au::DISP_E_TYPEMISMATCH;
      const Json::Value& items = me[name == c::GetSubjectItem.name ? "subject" : "issuer"];
      const int32_t i = args[0].i4();
      if (i < 0 || i >= static_cast<int32_t>(items.size())) return au::E_INVALIDARG;
      return text(items[i].asString());
    }
    if (name == c::GetNotBefore.name || name == c::GetNotAfter.name) {
      const Json::Value& d = me[name == c::GetNotBefore.name ? "notBefore" : "notAfter"];
      if (!d.isNumeric()) return au::E_FAIL;
      result = Variant::Date(d.asDouble());
      return au::S_OK;
    }
    if (name == c::GetCertExtensionByOid.name || name == c::GetCertExtensionByOidB64.name) {
      const Json::Value& e =
          me[name == c::GetCertExtensionByOid.name ? "ext" : "extB64"][Text(args, 0)];
      if (!e.isString()) return Fail(au::E_INVALIDARG, "没有该扩展项");
      return text(e.asString());
    }
    if (name == c::IsRSA.name || name == c::IsLogined.name) {
      result = Variant::Bool(me[name == c::IsRSA.name ? "rsa" : "logined"].asBool());
      return au::S_OK;
    }
    if (name == c::SignText.name) {
      if (args.size() != 2 || args[1].i4() != 1) return au::E_INVALIDARG;
      return text("T:" + sn_ + ":" + Text(args, 0));
    }
    if (name == c::SignB64.name) {
      if (args.size() != 2 || args[1].type() != VarType::I4) return au::DISP_E_TYPEMISMATCH;
      if (args[1].i4() != 1 && args[1].i4() != 2) return au::E_INVALIDARG;
      return text("S" + std::to_string(args[1].i4()) + ":" + sn_ + ":" + Text(args, 0));
    }
    if (name == c::VerifySignatureB64.name || name == c::VerifySignatureText.name) {
      const std::string data = Text(args, 0), sig = Text(args, 1);
      const bool ok = name == c::VerifySignatureText.name
                          ? sig == "T:" + sn_ + ":" + data
                          : sig == "S1:" + sn_ + ":" + data || sig == "S2:" + sn_ + ":" + data;
      return ok ? au::S_OK : Fail(au::E_FAIL, "签名验证失败");
    }
    if (name == c::EncryptB64.name) return text("E:" + sn_ + ":" + Text(args, 0));
    if (name == c::DecryptB64.name) return text("D:" + sn_ + ":" + Text(args, 0));
    if (name == c::SetNoUI.name) {
      return args.size() == 1 && args[0].type() == VarType::Bool ? au::S_OK
                                                                 : au::DISP_E_TYPEMISMATCH;
    }
    if (name == c::Login.name || name == c::UILogin.name || name == c::Logout.name ||
        name == c::CspLogin.name || name == c::DeleteFromCertStore.name) {
      return au::S_OK;
    }
    return au::DISP_E_UNKNOWNNAME;
  }

 private:
  std::string sn_, device_;
};

ObjectPtr NewCert(au::Host* host, std::string sn, std::string device) {
  return Make<Cert>(host, std::move(sn), std::move(device));
}

class Pkcs7 final : public Object {
 public:
  Pkcs7(au::Host* host, int n) : Object(host), n_(n) {}
  std::string Label() const override { return "p7#" + std::to_string(n_); }

 protected:
  HRESULT Run(const Json::Value&, std::string_view name, std::span<const Variant> args,
              Variant& result) override {
    namespace p = plugins::p11::pkcs7;
    auto certOf = [&]() -> Object* {
      return args.size() == 1 ? dynamic_cast<Object*>(args[0].object().get()) : nullptr;
    };
    if (name == p::AddCert.name) {
      recipients_.push_back(Text(args, 0));
    } else if (name == p::ClearCerts.name) {
      recipients_.clear();
    } else if (name == p::SetSignCert.name || name == p::SetDecryptCert.name) {
      Object* c = certOf();
      if (!c) return au::E_POINTER;
      (name == p::SetSignCert.name ? signer_ : decrypter_) = c->Label();
    } else if (name == p::P7SignB64.name) {
      if (args.size() != 3 || args[0].i4() != 0 || args[2].i4() != 4) return au::E_INVALIDARG;
      if (signer_.empty()) return Fail(au::E_FAIL, "没有签名证书");
      result = Variant::BStr(Wide("P7:" + signer_ + ":" + Text(args, 1)));
    } else if (name == p::P7VerifyB64.name) {
      result = Variant::Bool(Text(args, 0).rfind("P7:", 0) == 0);
    } else if (name == p::EnvelopB64.name) {
      if (args.size() != 2 || args[1].i4() != 0) return au::E_INVALIDARG;
      if (recipients_.empty()) return Fail(au::E_INVALIDARG, "没有接收者证书");
      std::string list;
      for (const auto& r : recipients_) list += (list.empty() ? "" : ",") + r;
      result = Variant::BStr(Wide("ENV:" + list + ":" + Text(args, 0)));
    } else if (name == p::UnEnvelopB64.name) {
      if (decrypter_.empty()) return Fail(au::E_FAIL, "没有解密证书");
      result = Variant::BStr(Wide("OPEN:" + decrypter_ + ":" + Text(args, 0)));
    } else {
      return au::DISP_E_UNKNOWNNAME;
    }
    return au::S_OK;
  }

 private:
  int n_;
  std::vector<std::string> recipients_;
  std::string signer_, decrypter_;
};

class Utility final : public Object {
 public:
  using Object::Object;
  std::string Label() const override { return "utility"; }

 protected:
  HRESULT Run(const Json::Value& script, std::string_view name, std::span<const Variant> args,
              Variant& result) override {
    namespace u = plugins::p11::utility;
    auto text = [&](const std::string& t) {
      result = Variant::BStr(Wide(t));
      return au::S_OK;
    };
    // Paths as the control gets them; only the script's folder may be touched.
    auto path = [&](size_t i, fs::path& p) {
      if (i >= args.size() || args[i].type() != VarType::BStr) return false;
      p = fs::path(Utf8(args[i].bstr())).lexically_normal();
      const std::string folder = script["folder"].asString();
      if (folder.empty()) return false;
      const std::string root = fs::path(folder).lexically_normal().string();
      return p.string().rfind(root + (root.back() == '/' ? "" : "/"), 0) == 0;
    };
    fs::path a, b;
    std::error_code ec;
    if (name == u::Digest.name) {
      if (args.size() != 2 || (args[1].i4() != 1 && args[1].i4() != 2)) return au::E_INVALIDARG;
      return text("H" + std::to_string(args[1].i4()) + ":" + Text(args, 0));
    }
    if (name == u::GenerateFileKeyB64.name) return text("RklMRUtFWQ==");
    if (name == u::EncryptFile.name || name == u::DecryptFile.name) return au::S_OK;
    if (name == u::GenerateGUID.name) {
      return text(script.get("guid", "{6B29FC40-CA47-1067-B31D-00DD010662DA}").asString());
    }
    if (name == u::GetFolderPath.name) {
      const Json::Value& p = script["folders"][std::to_string(args.empty() ? -1 : args[0].i4())];
      if (!p.isString()) return Fail(au::E_INVALIDARG, "没有该文件夹");
      return text(p.asString());
    }
    if (name == u::EncodeB64.name) {
      if (args.size() != 2 || args[0].type() != VarType::Bytes) return au::DISP_E_TYPEMISMATCH;
      const std::string& bytes = args[0].bytes();
      const size_t n = static_cast<size_t>(std::max(0, args[1].i4()));
      if (n > bytes.size()) return au::E_INVALIDARG;
      return text(plugins::frame::Base64Encode(bytes.substr(0, n)));
    }
    if (name == u::DecodeB64.name) {
      if (args.size() != 2 || args[0].type() != VarType::BStr) return au::DISP_E_TYPEMISMATCH;
      std::string bytes = plugins::frame::Base64Decode(Utf8(args[0].bstr()));
      if (bytes.size() > static_cast<size_t>(std::max(0, args[1].i4()))) return au::E_INVALIDARG;
      result = Variant::Bytes(std::move(bytes));
      return au::S_OK;
    }
    if (name == u::ReadRegB64.name || name == u::WriteRegB64.name) {
      const std::string where = Text(args, 0) + "\\" + Text(args, 1);
      std::lock_guard lock(S().mu);
      if (name == u::WriteRegB64.name) {
        if (args.size() != 3) return au::DISP_E_BADPARAMCOUNT;
        S().registry[where] = args[2];
        return au::S_OK;
      }
      auto it = S().registry.find(where);
      if (it != S().registry.end()) {
        result = it->second;
        return au::S_OK;
      }
      const Json::Value& v = script["registry"][where];
      if (v.isNull()) return Fail(au::E_INVALIDARG, "注册表项不存在");
      result = v.isInt()      ? Variant::I4(v.asInt())
               : v.isString() ? Variant::BStr(Wide(v.asString()))
                              : Variant::Date(0);
      return au::S_OK;
    }
    if (name == u::FileExists.name) {
      if (!path(0, a)) return kAccessDenied;
      result = Variant::Bool(fs::exists(a, ec));
      return au::S_OK;
    }
    if (name == u::ReadAnsiFile.name) {
      if (!path(0, a)) return kAccessDenied;
      std::ifstream in(a, std::ios::binary);
      if (!in) return Fail(au::E_FAIL, "文件不存在");
      std::stringstream s;
      s << in.rdbuf();
      result = Variant::BStr(FromGbk(s.str()));
      return au::S_OK;
    }
    if (name == u::WriteAnsiFile.name) {
      if (!path(0, a)) return kAccessDenied;
      std::ofstream(a, std::ios::binary | std::ios::trunc)
          << Gbk(args.size() > 1 ? args[1].bstr() : u"");
      return au::S_OK;
    }
    if (name == u::DeleteFile.name) {
      if (!path(0, a)) return kAccessDenied;
      return fs::remove(a, ec) ? au::S_OK : Fail(au::E_FAIL, "文件不存在");
    }
    if (name == u::CreateDir.name) {
      if (!path(0, a)) return kAccessDenied;
      return fs::create_directories(a, ec) ? au::S_OK : Fail(au::E_FAIL, "无法创建文件夹");
    }
    if (name == u::DeleteDir.name) {
      if (!path(0, a)) return kAccessDenied;
      return fs::remove_all(a, ec) > 0 ? au::S_OK : Fail(au::E_FAIL, "文件夹不存在");
    }
    if (name == u::MoveDir.name) {
      if (!path(0, a) || !path(1, b)) return kAccessDenied;
      fs::rename(a, b, ec);
      return ec ? Fail(au::E_FAIL, "无法移动文件夹") : au::S_OK;
    }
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
  std::string Label() const override { return "control"; }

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
    namespace c = plugins::p11::control;
    std::set<std::string> ignored;
    {
      std::lock_guard lock(S().mu);
      ignored = S().ignored;
    }
    // Certificates of a kind (null: all) as serial and device; chosen ones skip the devices
    // on the ignored list.
    auto certs = [&](const char* kind, bool choosing) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& d : script["devices"]) {
        if (choosing && ignored.count(d["name"].asString())) continue;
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
    auto choose = [&](const char* kind) {
      const int32_t i = chosen();
      return i == -1 ? au::S_OK : item(certs(kind, true), i);
    };
    auto ignore = [&](bool add) {
      std::lock_guard lock(S().mu);
      if (add) {
        S().ignored.insert(Text(args, 0));
      } else {
        S().ignored.erase(Text(args, 0));
      }
      return au::S_OK;
    };
    const int32_t devices = static_cast<int32_t>(script["devices"].size());
    if (name == c::GetCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs(nullptr, false).size()));
    } else if (name == c::GetSignCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs("sign", false).size()));
    } else if (name == c::GetEncryptCertCount.name) {
      result = Variant::I4(static_cast<int32_t>(certs("encrypt", false).size()));
    } else if (name == c::GetCert.name) {
      return item(certs(nullptr, false), index());
    } else if (name == c::GetSignCert.name) {
      return item(certs("sign", false), index());
    } else if (name == c::GetEncryptCert.name) {
      return item(certs("encrypt", false), index());
    } else if (name == c::SelectCert.name) {
      return choose(nullptr);
    } else if (name == c::SelectSignCert.name) {
      return choose("sign");
    } else if (name == c::SelectCryptCert.name) {
      return choose("encrypt");
    } else if (name == c::GetDeviceCount.name) {
      result = Variant::I4(devices);
    } else if (name == c::GetDevice.name || name == c::SelectDevice.name) {
      int32_t i = name == c::GetDevice.name ? index() : chosen();
      if (name == c::SelectDevice.name && i == -1) return au::S_OK;
      if (i < 0 || i >= devices) return au::E_INVALIDARG;
      result = Variant::Object(Make<Device>(host_, script["devices"][i]["sn"].asString()));
    } else if (name == c::CreateCertFromB64.name) {
      const std::string b64 = Text(args, 0);
      for (const auto& d : script["devices"]) {
        for (const auto& cert : d["certs"]) {
          if (!b64.empty() && cert.get("b64", "MII" + cert["sn"].asString()).asString() == b64) {
            result = Variant::Object(Make<Cert>(host_, cert["sn"].asString(), d["sn"].asString()));
            return au::S_OK;
          }
        }
      }
      for (const auto& cert : script["certs"]) {
        if (!b64.empty() && cert["b64"].asString() == b64) {
          result = Variant::Object(Make<Cert>(host_, cert["sn"].asString(), ""));
          return au::S_OK;
        }
      }
      return Fail(au::E_INVALIDARG, "证书格式错误");
    } else if (name == c::CreatePKCS7.name) {
      int n;
      {
        std::lock_guard lock(S().mu);
        n = ++S().pkcs7Made;
      }
      result = Variant::Object(Make<Pkcs7>(host_, n));
    } else if (name == c::CreateSM2SoftDevice.name) {
      result = Variant::Object(Make<Device>(host_, script.get("soft", "SOFT0001").asString()));
    } else if (name == c::AddIgnoreDevice.name || name == c::DeleteIgnoreDevice.name) {
      return ignore(name == c::AddIgnoreDevice.name);
    } else if (name == c::DeleteAllIgnoreDevice.name) {
      std::lock_guard lock(S().mu);
      S().ignored.clear();
    } else if (name == c::ReloadDevice.name || name == c::ReloadDevice2.name) {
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
  if (std::string(clsid) != plugins::p11::kControlClsid) return au::REGDB_E_CLASSNOTREG;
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
  std::lock_guard lock(S().mu);
  auto it = S().calls.find(operation);
  return it == S().calls.end() ? 0 : it->second;
}

const char* MWTEST_P11CallLog() {
  std::lock_guard lock(S().mu);
  S().logText.clear();
  for (const auto& line : S().log) S().logText += line + "\n";
  return S().logText.c_str();
}

void MWTEST_P11Reset() {
  std::lock_guard lock(S().mu);
  S().calls.clear();
  S().log.clear();
  S().data.clear();
  S().ignored.clear();
  S().registry.clear();
  S().pkcs7Made = 0;
}

}  // extern "C"
