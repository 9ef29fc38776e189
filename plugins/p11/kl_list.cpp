// The listing of every device the control sees, each with its first signing and its first
// encryption certificate.
#include "plugins/p11/helpers.h"
#include "plugins/p11/kl_operations.h"
#include "plugins/p11/p11_control.h"
#include "plugins/p11/text.h"
#include "plugins/p11/wrap_common.h"

namespace plugins::p11::kl {
namespace {

namespace automation = platform::automation;

// The output of an operation without arguments, or with its one number; none on failure, whose
// description goes with it: the listing answers without it.
Variant Ask(const ObjectPtr& on, const Operation& op, std::vector<Variant> args = {}) {
  Variant v;
  if (InvokeQuietly(on, op, std::move(args), &v) != automation::S_OK) return {};
  return v;
}

// A text of the control in UTF-8; "" when it gives none.
std::string TextOf(const Variant& v) { return wrap::Out(v, wrap::Enc::Utf8); }

std::string DateOf(const Variant& v) {
  return v.type() == automation::VarType::Date ? FormatCertDate(v.date()) : std::string();
}

Json::Value CertEntry(const ObjectPtr& c) {
  Json::Value e(Json::objectValue);
  // Read in this order: the control may rely on it.
  e["certB64"] = TextOf(Ask(c, cert::GetCertB64));
  e["certCN"] = TextOf(Ask(c, cert::GetSubjectItem, {Variant::Int(0)}));
  e["certG"] = TextOf(Ask(c, cert::GetSubjectItem, {Variant::Int(7)}));
  e["certSN"] = TextOf(Ask(c, cert::GetCertSN));
  e["certNotBefore"] = DateOf(Ask(c, cert::GetNotBefore));
  e["certNotAfter"] = DateOf(Ask(c, cert::GetNotAfter));
  return e;
}

// The device's certificate at position 0 of one usage, when it gives one.
void AddFirstCert(Json::Value& entry, const ObjectPtr& device, const Operation& op,
                  const char* count, const char* info) {
  const ObjectPtr c = Ask(device, op, {Variant::I4(0)}).object();
  entry[count] = c ? 1 : 0;
  if (c) entry[info] = CertEntry(c);
}

}  // namespace

void ListDeviceAndCert(P11Control& b, Json::Value& reply) {
  if (!b.EnsureControl()) {
    reply["ret"] = -1;
    reply["msg"] = b.errorText;
    return;
  }
  try {
    const int32_t count = Ask(b.control, control::GetDeviceCount).i4();
    reply["deviceCount"] = count;
    Json::Value list(Json::arrayValue);
    for (int32_t i = 0; i < count; ++i) {
      // A position the control cannot hand out ends the walk; what was listed stays.
      const ObjectPtr device = Ask(b.control, control::GetDevice, {Variant::I4(i)}).object();
      if (!device) break;
      Json::Value entry(Json::objectValue);
      entry["index"] = i;
      entry["deviceSN"] = TextOf(Ask(device, device::GetSN));
      entry["deviceName"] = TextOf(Ask(device, device::GetName));
      AddFirstCert(entry, device, device::GetSignCert, "signCertCount", "signCertInfo");
      AddFirstCert(entry, device, device::GetEncryptCert, "encryptCertCount", "encryptCertInfo");
      list.append(std::move(entry));
    }
    if (!list.empty()) reply["deviceList"] = std::move(list);
    reply["ret"] = 0;
    reply["msg"] = "";
  } catch (...) {
    reply["ret"] = -1;
    reply["msg"] = BstrToUtf8(u"发生异常");
  }
}

}  // namespace plugins::p11::kl
