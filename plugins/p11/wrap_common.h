#pragma once
// What the wrappers share: the steps before a control call (control present, selections
// renewed, the needed selection made) and the calls themselves with their outputs converted.

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/frame/control.h"
#include "plugins/p11/p11_control.h"

namespace plugins::p11::wrap {

// How a text output leaves the wrapper: in the ANSI code page, or in UTF-8 by way of it.
enum class Enc { Cp, Utf8 };

// The kept certificate a wrapper works on, selected when it is missing.
enum class Sel { Current, Sign, Encrypt };

// A text argument, held in the ANSI code page, as the control takes it.
inline Variant Text(std::string_view ansi) { return frame::AnsiArg(ansi); }
// A text output; no text at all gives "".
std::string Out(const Variant& v, Enc enc);
// A flag as the control takes it: true only for 1, or for anything but 0.
inline Variant FlagIfOne(int32_t v) { return Variant::Bool(v == 1); }
inline Variant FlagIfNotZero(int32_t v) { return Variant::Bool(v != 0); }

// The control is there (else errorText and -1), and the selections renewed where asked.
int32_t Prepare(P11Control& b, bool refresh, std::string& msg);
// Prepare, then the certificate `sel`, selected when it is missing.
int32_t Selected(P11Control& b, bool refresh, Sel sel, std::string& msg);
ObjectPtr& Member(P11Control& b, Sel sel);

// One operation on `on`, its output as a text, a truth value (-1 or 0), a number or an object.
int32_t CallText(P11Control& b, const ObjectPtr& on, const Operation& op, std::vector<Variant> args,
                 Enc enc, std::string& out, std::string& msg);
int32_t CallBool(P11Control& b, const ObjectPtr& on, const Operation& op, std::vector<Variant> args,
                 int32_t& out, std::string& msg);
int32_t CallNumber(P11Control& b, const ObjectPtr& on, const Operation& op,
                   std::vector<Variant> args, int32_t& out, std::string& msg);
int32_t CallObject(P11Control& b, const ObjectPtr& on, const Operation& op,
                   std::vector<Variant> args, ObjectPtr& out, std::string& msg);
inline int32_t CallNone(P11Control& b, const ObjectPtr& on, const Operation& op,
                        std::vector<Variant> args, std::string& msg) {
  return b.Call(on, op, std::move(args), nullptr, msg);
}

// An operation on the kept certificate `sel` (selected when missing), with or without a text.
int32_t OnCert(P11Control& b, bool refresh, Sel sel, const Operation& op, std::vector<Variant> args,
               std::string& msg);
int32_t OnCertText(P11Control& b, bool refresh, Sel sel, const Operation& op,
                   std::vector<Variant> args, Enc enc, std::string& out, std::string& msg);
// The certificate the control makes of a Base64 text, for the one call.
int32_t CertOfB64(P11Control& b, const std::string& certB64, ObjectPtr& cert, std::string& msg);

// The signing certificate whose serial is certSN: -1 and "证书不存在" when there is none.
int32_t SignCertBySN(P11Control& b, const std::string& certSN, ObjectPtr& cert, std::string& msg);
// The device of signCert (selected when missing); null when the certificate gives none.
int32_t DeviceOfSignCert(P11Control& b, ObjectPtr& device, std::string& msg);
// An operation of the control or of its utility object, no output.
int32_t OnControl(P11Control& b, bool refresh, const Operation& op, std::vector<Variant> args,
                  std::string& msg);
int32_t OnUtility(P11Control& b, const Operation& op, std::vector<Variant> args, std::string& msg);
// Walks every certificate whose subject item 0 is cn: result -1 at the first that `accept`
// takes, else 0. The outcome is the last subject item's.
int32_t CertNamed(P11Control& b, const std::string& cn,
                  bool (*accept)(P11Control& b, const ObjectPtr& cert), int32_t& result,
                  std::string& msg);
// -1 and the message `text`.
int32_t Refuse(const char16_t* text, std::string& msg);

}  // namespace plugins::p11::wrap
