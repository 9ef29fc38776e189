#pragma once
// The values that pass through an operation: nothing, a 32-bit number (as VT_I4, or VT_INT
// where an interface asks for that), a truth value (-1 true, 0 false), a date (days since 30
// December 1899, the time as the fraction), a UTF-16 text, an object, and a block of bytes
// (the byte buffers of an operation, VT_ARRAY | VT_UI1).

#include <cstdint>
#include <string>

#include "platform/automation/automation.h"

namespace platform::automation {

enum class VarType : uint16_t {
  Empty = 0,
  I4 = 3,
  Date = 7,
  BStr = 8,
  Object = 9,
  Bool = 11,
  Int = 22,
  Bytes = 0x2011,
};

inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

class Variant {
 public:
  Variant() = default;
  static Variant I4(int32_t v);
  static Variant Int(int32_t v);
  static Variant Bool(bool v);
  static Variant Date(double v);
  static Variant BStr(std::u16string v);
  static Variant Object(ObjectPtr v);
  static Variant Bytes(std::string v);

  VarType type() const { return type_; }
  bool empty() const { return type_ == VarType::Empty; }
  // The value of the matching type; the zero value of it for another type.
  int32_t i4() const { return type_ == VarType::I4 || type_ == VarType::Int ? i4_ : 0; }
  int16_t boolVal() const { return type_ == VarType::Bool ? static_cast<int16_t>(i4_) : 0; }
  double date() const { return type_ == VarType::Date ? date_ : 0; }
  const std::u16string& bstr() const { return str_; }
  const std::string& bytes() const { return bytes_; }
  const ObjectPtr& object() const { return obj_; }

 private:
  VarType type_ = VarType::Empty;
  int32_t i4_ = 0;
  double date_ = 0;
  std::u16string str_;
  std::string bytes_;
  ObjectPtr obj_;
};

}  // namespace platform::automation
