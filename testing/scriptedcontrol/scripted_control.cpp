#include "testing/scriptedcontrol/scripted_control.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace mw::testing::scriptedcontrol {
namespace {

std::string ArgText(const Variant& v) {
  switch (v.type()) {
    case au::VarType::BStr:
      return "\"" + Narrow(v.bstr()) + "\"";
    case au::VarType::I4:
    case au::VarType::Int:
      return std::to_string(v.i4());
    case au::VarType::Bytes:
      return "<" + std::to_string(v.bytes().size()) + " bytes>";
    case au::VarType::Bool:
      return v.boolVal() ? "true" : "false";
    case au::VarType::Date:
      return std::to_string(v.date());
    case au::VarType::Object:
      if (auto* o = dynamic_cast<ScriptedObject*>(v.object().get())) return "<" + o->label() + ">";
      return "<object>";
    case au::VarType::Empty:
      break;
  }
  return "empty";
}

Variant FromJson(const Json::Value& v) {
  if (v.isString()) return Variant::BStr(Wide(v.asString()));
  if (v.isBool()) return Variant::Bool(v.asBool());
  if (v.isNumeric()) return Variant::I4(v.asInt());
  return Variant();
}

}  // namespace

Files::Files(const char* dirEnv) {
  const char* dir = std::getenv(dirEnv);
  dir_ = dir ? dir : ".";
}

Json::Value Files::Script() const {
  Json::Value root;
  std::ifstream in(dir_ + "/script.json", std::ios::binary);
  Json::CharReaderBuilder b;
  std::string errs;
  if (!in || !Json::parseFromStream(b, in, &root, &errs)) return Json::Value();
  return root;
}

void Files::Log(const std::string& line) const {
  std::ofstream(dir_ + "/calls.log", std::ios::app | std::ios::binary) << line << "\n";
}

std::string Files::Read(const std::string& name) const {
  std::ifstream in(dir_ + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : std::string();
}

void Files::Write(const std::string& name, const std::string& content) const {
  std::ofstream(dir_ + "/" + name, std::ios::trunc | std::ios::binary) << content;
}

int Files::Made(const std::string& kind) const {
  std::istringstream log(Read("calls.log"));
  int n = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("+" + kind + "#", 0) == 0) ++n;
  }
  return n;
}

std::u16string Wide(std::string_view utf8) { return platform::Utf8ToUtf16(utf8); }

std::string Narrow(std::u16string_view utf16) { return platform::Utf16ToUtf8(utf16); }

HRESULT CheckArgs(std::span<const Variant> args, std::initializer_list<au::VarType> types) {
  if (args.size() != types.size()) return au::DISP_E_BADPARAMCOUNT;
  size_t i = 0;
  for (au::VarType t : types) {
    if (args[i++].type() != t) return au::DISP_E_TYPEMISMATCH;
  }
  return au::S_OK;
}

ScriptedObject::ScriptedObject(au::Host* host, Files files, const std::string& kind)
    : host_(host), files_(std::move(files)) {
  label_ = kind + "#" + std::to_string(files_.Made(kind) + 1);
  files_.Log("+" + label_);
}

ScriptedObject::~ScriptedObject() { files_.Log("-" + label_); }

uint32_t ScriptedObject::Release() {
  const uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT ScriptedObject::Invoke(std::string_view name, std::span<const Variant> args,
                               Variant* result) {
  std::string line(name);
  line += "(";
  for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + ArgText(args[i]);
  files_.Log(line + ")");
  const Json::Value entry = files_.Script()[std::string(name)];
  Variant ignored;
  Variant& out = result ? *result : ignored;
  if (!entry.isObject()) return Run(name, args, out);
  if (entry.isMember("desc")) Describe(entry["desc"].asString());
  out = FromJson(entry["out"]);
  return static_cast<HRESULT>(entry["hr"].asInt64());
}

bool RegisterControl(const char* clsid, const std::string& libraryPath) {
  namespace reg = platform::registry;
  auto key =
      reg::Key::CreateOrOpen(reg::Hive::CurrentUser, std::string("SOFTWARE\\Classes\\CLSID\\") +
                                                         clsid + "\\InprocServer32");
  return key && key->SetString("", libraryPath);
}

bool RegisterProgId(const char* progId, const char* clsid) {
  namespace reg = platform::registry;
  auto key = reg::Key::CreateOrOpen(reg::Hive::CurrentUser,
                                    std::string("SOFTWARE\\Classes\\") + progId + "\\CLSID");
  return key && key->SetString("", clsid);
}

}  // namespace mw::testing::scriptedcontrol
