// The terminal plug-in's methods.
#include "plugins/pmr3/pmr3_plugin.h"

#include <new>

#include "plugins/frame/base64.h"
#include "plugins/frame/request.h"
#include "plugins/frame/text.h"
#include "plugins/pmr3/pmr3_interfaces.h"

namespace plugins::pmr3 {
namespace {

using frame::AnsiToBstr;
using frame::Params;
using frame::Variant;
using Reply = Json::Value;

constexpr const char* kBadParameter = "参数错误";
constexpr const char* kNoMemory = "内存错误";

// Answers the missing control; false when there is one.
bool NoControl(Pmr3Plugin& p, Reply& reply) {
  if (p.EnsureControl()) return false;
  reply["ret"] = -1;
  reply["msg"] = p.errorText;
  return true;
}

void Fail(Reply& reply, int32_t rc, const std::string& msg) {
  reply["ret"] = rc;
  reply["msg"] = msg;
}

// One control call; an exception out of it counts as the result -1.
int32_t Call(const Pmr3Plugin& p, const frame::Operation& op, std::vector<Variant> args,
             Variant* out) {
  try {
    return frame::Invoke(p.control, op, std::move(args), out);
  } catch (...) {
    return -1;
  }
}

Variant Text(std::string_view ansi) { return frame::AnsiArg(ansi); }

// A Base64 input as the control takes it: the decoded bytes as UTF-8 up to the first zero
// byte, in the ANSI code page.
std::string DecodedText(const std::string& b64) {
  return frame::Utf8ToAnsi(frame::UpToNul(frame::Base64Decode(b64)));
}

// The terminal's answer to a transmit; true on success, with outDataB64 set. A failure
// whose answer looks like a JSON object gives an empty msg, any other answer is the msg,
// and without an answer the msg is the error description.
bool TransmitAnswer(int32_t rc, const Variant& answer, Reply& reply) {
  const bool has = !answer.bstr().empty();
  const std::string text = has ? frame::BstrToUtf8(answer.bstr()) : std::string();
  if (rc == 0) {
    reply["ret"] = 0;
    reply["outDataB64"] = frame::Base64Encode(text);
    return true;
  }
  if (!has) {
    Fail(reply, rc, frame::ErrorDescription());
  } else if (text.find('"') != std::string::npos && text.find('{') != std::string::npos &&
             text.find('}') != std::string::npos) {
    Fail(reply, rc, "");
  } else {
    Fail(reply, rc, text);
  }
  return false;
}

bool Transmit(Pmr3Plugin& p, const std::string& data, Reply& reply) {
  Variant answer;
  const int32_t rc = Call(p, control::ComTransmitDataSyn, {Text(data)}, &answer);
  return TransmitAnswer(rc, answer, reply);
}

void GetVersion(Pmr3Plugin& p, const Params&, Reply& reply) {
  if (NoControl(p, reply)) return;
  reply["ret"] = 0;
  reply["version"] = 0;
}

void GetSignImageSyn(Pmr3Plugin& p, const Params& params, Reply& reply) {
  const std::string imageType = params.Text("imageType");
  const int32_t px = params.Integer("px");
  const int32_t py = params.Integer("py");
  if (NoControl(p, reply)) return;
  Variant image;
  const int32_t rc = Call(p, control::GetSignImageSyn,
                          {Text(imageType), Variant::I4(px), Variant::I4(py)}, &image);
  if (rc != 0) return Fail(reply, rc, frame::ErrorDescription());
  reply["ret"] = 0;
  reply["signImage"] = frame::BstrToAnsi(image.bstr());
}

void ComGetGradeWithInfoSyn(Pmr3Plugin& p, const Params& params, Reply& reply) {
  const std::string object = params.Text("objB64");
  const std::string name = params.Text("nameB64");
  const std::string worker = params.Text("workerIDB64");
  const std::string photo = params.Text("b64Photo");
  if (NoControl(p, reply)) return;
  Variant info;
  const int32_t rc = Call(
      p, control::ComGetGradeWithInfoSyn,
      {Text(DecodedText(object)), Text(DecodedText(name)), Text(DecodedText(worker)), Text(photo)},
      &info);
  if (rc != 0) return Fail(reply, rc, frame::ErrorDescription());
  reply["ret"] = 0;
  reply["gradeInfoB64"] = frame::Base64Encode(frame::BstrToUtf8(info.bstr()));
}

void ComTransmitDataSyn(Pmr3Plugin& p, const Params& params, Reply& reply) {
  const std::string data = params.Text("inDataB64");
  if (NoControl(p, reply)) return;
  Transmit(p, DecodedText(data), reply);
}

void ComTransmitLargeDataB64Syn(Pmr3Plugin& p, const Params& params, Reply& reply) {
  const std::string chunk = params.Text("dataB64OneBlock");
  const int32_t count = params.IntegerOr("packNum", -1);
  const int32_t index = params.IntegerOr("curIndex", -1);
  if (NoControl(p, reply)) return;
  if (index < 0 || index >= count || chunk.empty()) return Fail(reply, -1, kBadParameter);
  if (index == 0) p.packets.clear();
  if (static_cast<size_t>(index) != p.packets.size()) return Fail(reply, -1, kBadParameter);
  p.packets.push_back(chunk);
  if (index + 1 < count) {
    reply["ret"] = 0;
    reply["packNum"] = count;
    reply["curIndex"] = index;
    return;
  }
  // The last chunk: the chunks are joined before decoding, so a chunk need not hold whole
  // groups of four.
  std::string data;
  try {
    std::string joined;
    for (const std::string& c : p.packets) joined += c;
    p.packets.clear();
    data = DecodedText(joined);
  } catch (const std::bad_alloc&) {
    p.packets.clear();
    return Fail(reply, -1, kNoMemory);
  }
  if (Transmit(p, data, reply)) {
    reply["packNum"] = count;
    reply["curIndex"] = index;
  }
}

void GetGradeSyn(Pmr3Plugin& p, const Params&, Reply& reply) {
  if (NoControl(p, reply)) return;
  Variant grade;
  const int32_t rc = Call(p, control::GetGradeSyn, {}, &grade);
  if (rc != 0) return Fail(reply, rc, frame::ErrorDescription());
  reply["ret"] = 0;
  reply["grade"] = grade.i4();
}

constexpr frame::MethodEntry<Pmr3Plugin> kMethods[] = {
    {"GetVersion", GetVersion},
    {"GetSignImageSyn", GetSignImageSyn},
    {"ComGetGradeWithInfoSyn", ComGetGradeWithInfoSyn},
    {"ComTransmitDataSyn", ComTransmitDataSyn},
    {"ComTransmitLargeDataB64Syn", ComTransmitLargeDataB64Syn},
    {"GetGradeSyn", GetGradeSyn},
};

}  // namespace

Pmr3Plugin::Pmr3Plugin() {
  errorText = frame::BstrToUtf8(u"PMR组件初始化错误");
  EnsureControl();
}

bool Pmr3Plugin::EnsureControl() {
  if (!control) control = frame::CreateControl(kControlClsid);
  return static_cast<bool>(control);
}

std::string Pmr3Plugin::Dispatch(const std::string& name, const std::string& data) {
  return frame::DispatchTable<Pmr3Plugin>(*this, kMethods, name, data);
}

}  // namespace plugins::pmr3
