// The seal-maker plug-in's methods: each reply in full, as the method table has it.
#include "plugins/sealmaker/sealmaker_plugin.h"

#include <new>

#include "plugins/frame/request.h"
#include "plugins/frame/text.h"
#include "plugins/sealmaker/name_base64.h"
#include "plugins/sealmaker/seal_interfaces.h"

namespace plugins::sealmaker {
namespace {

using frame::AnsiToBstr;
using frame::BstrToAnsi;
using frame::BstrToUtf8;
using frame::Invoke;
using frame::Params;
using frame::Variant;
using Reply = Json::Value;

constexpr const char* kNoDescription = "Calling CreateSealInfo function first, please!";

void NoControl(const SealMakerBinding& b, Reply& reply) {
  reply["ret"] = -1;
  reply["msg"] = b.errorText;
}

// The control's own text of its last error, in UTF-8; "" when it gives none.
std::string ControlErrMsg(const ObjectPtr& control) {
  Variant text;
  if (Invoke(control, control::GetErrMsg, {}, &text) != 0) return {};
  return BstrToUtf8(text.bstr());
}

// Answers the request when no description is held (with ret 0, as callers have it).
bool NoDescription(const SealMakerPlugin& p, Reply& reply) {
  if (p.sealInfo) return false;
  reply["ret"] = 0;
  reply["msg"] = kNoDescription;
  return true;
}

Variant Text(std::string_view ansi) { return frame::AnsiArg(ansi); }

void GetErrMsg(SealMakerPlugin& p, const Params& params, Reply& reply) {
  params.Integer("index");  // read, though its value is not used
  const SealMakerBinding b = p.RequestBinding();
  if (!b.control) return NoControl(b, reply);
  Variant text;
  const int32_t rc = Invoke(b.control, control::GetErrMsg, {}, &text);
  reply["ret"] = rc;
  reply["msg"] = rc == 0 ? BstrToAnsi(text.bstr()) : frame::ErrorDescription();
}

void CreateSealInfo(SealMakerPlugin& p, const Params& params, Reply& reply) {
  // Every key is read before the control sees any of them.
  const std::string userName = NameFromBase64(params.Text("UserName"));
  const std::string sealName = NameFromBase64(params.Text("SealName"));
  const std::string holder = NameFromBase64(params.Text("Holder"));
  const std::string idCard = params.Text("IDCard");
  const std::string phone = params.Text("Phone");
  const std::string picture = params.Text("InputTransPicB64");
  const std::string excludedKey = NameFromBase64(params.Text("disabledKeyname"));
  const std::string subjectCN = NameFromBase64(params.Text("CertSubjectCN"));
  const int32_t enableDate = params.Integer("EnableDate");
  const int32_t disableDate = params.Integer("DisableDate");
  const int32_t width = params.Integer("SealPicWidth");
  const int32_t height = params.Integer("SealPicHeight");

  const SealMakerBinding b = p.RequestBinding();
  if (!b.control) return NoControl(b, reply);
  Variant made;
  const int32_t rc = Invoke(b.control, control::CreateSealInfo, {}, &made);
  // The description is the call's out-parameter: whatever it gives replaces (and releases)
  // the one before.
  p.sealInfo = made.object();
  if (const ObjectPtr& si = p.sealInfo) {
    Invoke(si, info::put_UserName, {Text(userName)});
    Invoke(si, info::put_SealName, {Text(sealName)});
    Invoke(si, info::put_Holder, {Text(holder)});
    Invoke(si, info::put_IDCard, {Text(idCard)});
    Invoke(si, info::put_Phone, {Text(phone)});
    Invoke(si, info::put_EnableDate, {Variant::I4(enableDate)});
    Invoke(si, info::put_DisableDate, {Variant::I4(disableDate)});
    Invoke(si, info::put_SealPicWidth, {Variant::I4(width)});
    Invoke(si, info::put_SealPicHeight, {Variant::I4(height)});
    Invoke(si, info::put_TransPicB64, {Text(picture)});
    Invoke(si, info::put_DisabledKeyname, {Text(excludedKey)});
    Invoke(si, info::put_CertSubjectCN, {Text(subjectCN)});
  }
  reply["ret"] = rc;
  reply["msg"] = "";
}

void InputTransPicB64(SealMakerPlugin& p, const Params&, Reply& reply) {
  if (NoDescription(p, reply)) return;
  Variant picture;
  const int32_t rc = Invoke(p.sealInfo, info::get_TransPicB64, {}, &picture);
  reply["ret"] = rc;
  if (rc != 0) {
    reply["msg"] = "error";
    return;
  }
  reply["msg"] = "";
  reply["picB64"] = BstrToUtf8(picture.bstr());
}

void MakeSeal(SealMakerPlugin& p, const Params&, Reply& reply) {
  if (NoDescription(p, reply)) return;
  const SealMakerBinding b = p.RequestBinding();
  if (!b.control) return NoControl(b, reply);
  int32_t rc = Invoke(b.control, control::MakeSeal, {Variant::Object(p.sealInfo)});
  if (rc != 0) {
    reply["ret"] = rc;
    reply["msg"] = ControlErrMsg(b.control);
    return;
  }
  Variant sn;
  rc = Invoke(p.sealInfo, info::get_SealSN, {}, &sn);
  reply["ret"] = rc;
  if (rc != 0) {
    reply["msg"] = "error";
    return;
  }
  reply["msg"] = "";
  reply["sealSN"] = BstrToUtf8(sn.bstr());
}

void GetSealCount(SealMakerPlugin& p, const Params&, Reply& reply) {
  const SealMakerBinding b = p.RequestBinding();
  if (!b.control) return NoControl(b, reply);
  Variant count;
  const int32_t rc = Invoke(b.control, control::GetSealCount, {}, &count);
  reply["ret"] = rc;
  if (rc == 0) {
    reply["count"] = count.i4();
  } else {
    reply["msg"] = frame::ErrorDescription();
  }
}

void DeleteSeal_s(SealMakerPlugin& p, const Params& params, Reply& reply) {
  const std::string sn = params.Text("sealSN");
  const SealMakerBinding b = p.RequestBinding();
  if (!b.control) return NoControl(b, reply);
  Variant deleted;
  const int32_t rc = Invoke(b.control, control::DeleteSeal_s, {Text(sn)}, &deleted);
  if (rc != 0) {
    reply["ret"] = rc;
    reply["msg"] = ControlErrMsg(b.control);
  } else if (deleted.boolVal() == 0) {
    reply["ret"] = 1;
    reply["msg"] = "delete error";
  } else {
    reply["ret"] = 0;
    reply["msg"] = "";
  }
}

constexpr frame::MethodEntry<SealMakerPlugin> kMethods[] = {
    {"GetErrMsg", GetErrMsg},
    {"CreateSealInfo", CreateSealInfo},
    {"InputTransPicB64", InputTransPicB64},
    {"MakeSeal", MakeSeal},
    {"GetSealCount", GetSealCount},
    {"DeleteSeal_s", DeleteSeal_s},
};

}  // namespace

SealMakerPlugin::SealMakerPlugin() {
  binding.errorText = BstrToUtf8(u"签章组件初始化错误");
  binding.control = frame::CreateControl(kControlClsid);
}

SealMakerBinding SealMakerPlugin::RequestBinding() const {
  SealMakerBinding copy = binding;
  if (!copy.control) copy.control = frame::CreateControl(kControlClsid);
  return copy;
}

std::string SealMakerPlugin::Dispatch(const std::string& name, const std::string& data) {
  Json::Value reply(Json::objectValue);
  Json::Value request;
  if (frame::ReadRequest(data, request, reply)) {
    const auto* m = frame::FindMethod<SealMakerPlugin>(kMethods, name);
    if (!m) {
      frame::UnknownName(reply);
    } else {
      try {
        m->run(*this, Params(request), reply);
      } catch (const std::bad_alloc&) {
        // No memory for a text on its way: the request fails with the error's own text.
        reply = Json::Value(Json::objectValue);
        reply["ret"] = -1;
        reply["msg"] = frame::ErrorDescription();
      }
    }
  }
  return frame::WriteReply(reply);
}

}  // namespace plugins::sealmaker
