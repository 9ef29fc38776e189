#include "platform/automation/variant.h"

namespace platform::automation {

Variant Variant::I4(int32_t v) {
  Variant r;
  r.type_ = VarType::I4;
  r.i4_ = v;
  return r;
}

Variant Variant::Int(int32_t v) {
  Variant r;
  r.type_ = VarType::Int;
  r.i4_ = v;
  return r;
}

Variant Variant::Bool(bool v) {
  Variant r;
  r.type_ = VarType::Bool;
  r.i4_ = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

Variant Variant::Date(double v) {
  Variant r;
  r.type_ = VarType::Date;
  r.date_ = v;
  return r;
}

Variant Variant::BStr(std::u16string v) {
  Variant r;
  r.type_ = VarType::BStr;
  r.str_ = std::move(v);
  return r;
}

Variant Variant::Object(ObjectPtr v) {
  Variant r;
  r.type_ = VarType::Object;
  r.obj_ = std::move(v);
  return r;
}

Variant Variant::Bytes(std::string v) {
  Variant r;
  r.type_ = VarType::Bytes;
  r.bytes_ = std::move(v);
  return r;
}

}  // namespace platform::automation
