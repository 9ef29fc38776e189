#pragma once
// The service's JSON codec.
//
// Reading: keys match record members without regard to letter case (an exact match is
// preferred), unknown keys are ignored, null leaves a member as it is, and a value of the
// wrong JSON type makes the whole text unreadable. A byte-order mark is not JSON.
//
// Writing: compact, members in the order the record declares them, UTF-8, with "<", ">"
// and "&" escaped as \u003c, \u003e and \u0026, invalid UTF-8 as \ufffd, and integral
// numbers without a fraction. Pages and stored files depend on these bytes.
//
// A record declares its members once:
//
//   struct WelcomeParam {
//     std::string name;
//     int64_t time = 0;
//     MW_JSON(WelcomeParam, MW_F(name), MW_F(time))
//   };
//
// MW_FK("mw-service", mwService) names a key that is not the member's name, MW_FO(...) a
// member left out when empty. A record that extends another lists the base's members
// first with MW_JSON_EXTENDS. MW_REQUIRED names the members a request cannot do without.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mwservice/common/error.h"
#include "mwservice/common/secret.h"

// The JSON value's code, its parsers for texts and strings and its writer are compiled once,
// in json.cpp, instead of in every file that uses a value: that is most of what a file that
// includes this header would otherwise build (the inline members stay inline).
#define MW_JSON_VALUE_TEMPLATES(X)                                                            \
  X(nlohmann::basic_json<>)                                                                   \
  X(nlohmann::detail::serializer<nlohmann::json>)                                             \
  X(nlohmann::detail::json_sax_dom_parser<nlohmann::json>)                                    \
  X(nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>)                           \
  X(nlohmann::detail::lexer<nlohmann::json,                                                   \
                            nlohmann::detail::iterator_input_adapter<const char*>>)           \
  X(nlohmann::detail::parser<nlohmann::json,                                                  \
                             nlohmann::detail::iterator_input_adapter<const char*>>)          \
  X(nlohmann::detail::lexer<                                                                  \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>) \
  X(nlohmann::detail::parser<                                                                 \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)
#define MW_JSON_EXTERN_TEMPLATE(...) extern template class __VA_ARGS__;
MW_JSON_VALUE_TEMPLATES(MW_JSON_EXTERN_TEMPLATE)
#undef MW_JSON_EXTERN_TEMPLATE

namespace mw::json {

// An arbitrary JSON value; objects keep their keys sorted, as the service writes maps.
using Value = nlohmann::json;

// JSON text carried through unchanged (written as it stands; read as the value's text).
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

template <class C, class M>
struct Field {
  const char* key;
  M C::*member;
  bool omitEmpty;
};

template <class C, class M>
constexpr Field<C, M> F(const char* key, M C::*member) {
  return {key, member, false};
}
template <class C, class M>
constexpr Field<C, M> FOmit(const char* key, M C::*member) {
  return {key, member, true};
}

#define MW_JSON(Type, ...)               \
  static constexpr auto JsonFields() {   \
    using Self [[maybe_unused]] = Type;  \
    return std::make_tuple(__VA_ARGS__); \
  }
#define MW_JSON_EXTENDS(Type, Base, ...)                                     \
  static constexpr auto JsonFields() {                                       \
    using Self [[maybe_unused]] = Type;                                      \
    return std::tuple_cat(Base::JsonFields(), std::make_tuple(__VA_ARGS__)); \
  }
#define MW_F(member) ::mw::json::F(#member, &Self::member)
#define MW_FK(key, member) ::mw::json::F(key, &Self::member)
#define MW_FO(key, member) ::mw::json::FOmit(key, &Self::member)
// A request record names beside MW_JSON the members whose text a call cannot do without:
// MW_REQUIRED(Type, MW_R(first), MW_R(second)). Reading does not look at them; the web
// methods refuse a request in which one is empty.
#define MW_REQUIRED(Type, ...)             \
  static constexpr auto RequiredFields() { \
    using Self [[maybe_unused]] = Type;    \
    return std::make_tuple(__VA_ARGS__);   \
  }
#define MW_R(member) &Self::member

template <class T>
concept Record = requires {
  T::JsonFields();
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---------------------------------------------------------------------------------------
// Writing

// Appends a JSON string literal with the service's escaping.
void AppendString(std::string& out, std::string_view s);
// Appends a floating-point number as the service writes it; false for NaN and infinities.
bool AppendFloat(std::string& out, double v);
// A 32-bit float in the shortest digits that read back as the same float (100.1, not the
// double's 100.09999847412109).
bool AppendFloat32(std::string& out, float v);
// Appends an arbitrary value (object keys in sorted order).
bool AppendValue(std::string& out, const Value& v);

namespace detail {

// A record's text starts with room for a small reply and the frame header put in front of it,
// so that neither grows it again.
inline constexpr size_t kRecordStart = 256;

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, common::Secret>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else if constexpr (std::is_same_v<T, Raw>) {
    return v.text.empty();
  } else {
    return false;  // records are never empty
  }
}

template <class T>
bool Append(std::string& out, const T& v);

// An ASCII byte that AppendString writes as it stands.
constexpr bool SafeAscii(char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// True when AppendString writes the key as it stands.
constexpr bool PlainKey(std::string_view key) {
  for (char c : key) {
    if (!SafeAscii(c)) return false;
  }
  return true;
}

// The text ,"key": (or {"key": for a record's first) of a plain key, made once from its literal.
template <size_t N>
struct KeyText {
  char text[N + 4];
  constexpr KeyText(char lead, std::string_view key) : text() {
    text[0] = lead;
    text[1] = '"';
    for (size_t i = 0; i < N; ++i) text[i + 2] = key[i];
    text[N + 2] = '"';
    text[N + 3] = ':';
  }
};

template <class T>
bool AppendRecord(std::string& out, const T& rec) {
  static constexpr auto kFields = T::JsonFields();
  // The brace goes out with the first key when that key is plain and always written.
  constexpr bool kBraceWithKey = [] {
    if constexpr (std::tuple_size_v<decltype(kFields)> == 0) {
      return false;
    } else {
      return !std::get<0>(kFields).omitEmpty && PlainKey(std::get<0>(kFields).key);
    }
  }();
  if constexpr (!kBraceWithKey) out.push_back('{');
  bool ok = true;
  bool first = true;
  [[maybe_unused]] auto one = [&]<size_t I>() {
    static constexpr const auto& field = std::get<I>(kFields);
    const auto& m = rec.*(field.member);
    if (field.omitEmpty && IsEmpty(m)) return;
    static constexpr std::string_view key = field.key;
    if constexpr (I == 0 && kBraceWithKey) {
      static constexpr KeyText<key.size()> kText('{', key);
      out.append(kText.text, sizeof kText.text);
    } else if constexpr (PlainKey(key)) {
      // The bytes AppendString would write for it, the comma before it when one is due.
      static constexpr KeyText<key.size()> kText(',', key);
      const size_t skip = first ? 1 : 0;
      out.append(kText.text + skip, sizeof kText.text - skip);
    } else {
      if (!first) out.push_back(',');
      AppendString(out, key);
      out.push_back(':');
    }
    first = false;
    ok = Append(out, m) && ok;
  };
  [&]<size_t... I>(std::index_sequence<I...>) { (one.template operator()<I>(), ...); }
  (std::make_index_sequence<std::tuple_size_v<decltype(kFields)>>());
  out.push_back('}');
  return ok;
}

template <class T>
bool Append(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    return AppendFloat32(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return AppendFloat(out, static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendString(out, std::string_view(v));
    return true;
  } else if constexpr (std::is_same_v<T, common::Secret>) {
    AppendString(out, v.view());
    return true;
  } else if constexpr (std::is_same_v<T, Raw>) {
    if (v.text.empty()) {
      out += "null";
    } else {
      out += v.text;
    }
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return AppendValue(out, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "null";
      return true;
    }
    return Append(out, *v);
  } else if constexpr (IsVector<T>::value) {
    static_assert(!std::is_same_v<typename T::value_type, uint8_t>,
                  "write bytes as a Base64 text member");
    out.push_back('[');
    bool ok = true;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        ok = Append(out, static_cast<bool>(v[i])) && ok;
      } else {
        ok = Append(out, v[i]) && ok;
      }
    }
    out.push_back(']');
    return ok;
  } else if constexpr (IsStringMap<T>::value) {
    out.push_back('{');
    bool ok = true;
    bool first = true;
    for (const auto& [k, item] : v) {
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, k);
      out.push_back(':');
      ok = Append(out, item) && ok;
    }
    out.push_back('}');
    return ok;
  } else if constexpr (Record<T>) {
    return AppendRecord(out, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

}  // namespace detail

// The JSON text of a value. NaN and infinities, which JSON cannot hold, are written as null;
// use Marshal where that must be an error.
template <class T>
std::string ToJson(const T& v) {
  std::string out;
  if constexpr (Record<T>) out.reserve(detail::kRecordStart);
  detail::Append(out, v);
  return out;
}

template <class T>
Result<std::string> Marshal(const T& v) {
  std::string out;
  if constexpr (Record<T>) out.reserve(detail::kRecordStart);
  if (!detail::Append(out, v)) return Fail("json: unsupported value: NaN or infinity");
  return out;
}

// ---------------------------------------------------------------------------------------
// Reading

// Parses exactly one JSON value (trailing blanks allowed, anything else is an error).
Result<Value> Parse(std::string_view text);
// The same for a text the caller gives up: the biggest string value (of 64 KiB and more) may be
// decoded in the text's own buffer and take it over, so that a big text is not held twice. The
// text is left empty then, or else as it was; the value and any error are those of Parse. The
// buffer keeps bytes of the text past the string's end: not for a text that holds a secret.
Result<Value> ParseTaking(std::string&& text);
// Parses the first JSON value of the text and ignores what follows it (as a file is read).
Result<Value> ParseFirst(std::string_view text);

// True when the two keys are equal without regard to ASCII letter case.
bool KeyEqualFold(std::string_view a, std::string_view b);
// The member of an object that a record member with this key reads: the exact key when
// present, else the first one that differs only in letter case.
const Value* FindMember(const Value& object, std::string_view key);
inline Value* FindMember(Value& object, std::string_view key) {
  return const_cast<Value*>(FindMember(std::as_const(object), key));
}

std::string JsonTypeName(const Value& v);

namespace detail {

// A number's value is named in the text, unless it was given for a secret.
Error TypeError(const Value& v, std::string_view where, std::string_view type,
                bool showValue = true);

template <class T>
constexpr std::string_view CxxTypeName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, uint8_t>)
    return "uint8";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "uint16";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "uint32";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "uint64";
  else if constexpr (std::is_floating_point_v<T>)
    return "float64";
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, common::Secret>)
    return "string";
  else if constexpr (IsVector<T>::value)
    return "array";
  else
    return "object";
}

// Reads v into out. V is Value or const Value: from a Value of its own (a text just parsed)
// the reader moves strings and values out instead of copying them.
template <class V, class T>
Status Read(V& v, T& out, std::string_view where) {
  constexpr bool kMove = !std::is_const_v<V>;
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Read(v, *out, where);
  } else if constexpr (std::is_same_v<T, Value>) {
    if constexpr (kMove) {
      out = std::move(v);
    } else {
      out = v;
    }
    return {};
  } else if constexpr (std::is_same_v<T, Raw>) {
    if (v.is_null()) {
      out.text = "null";
      return {};
    }
    out.text.clear();
    AppendValue(out.text, v);
    return {};
  } else {
    if (v.is_null()) {
      if constexpr (IsVector<T>::value || IsStringMap<T>::value) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return Fail(TypeError(v, where, "bool"));
      out = v.template get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      if (v.is_number_unsigned()) {
        uint64_t u = v.template get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return Fail(TypeError(v, where, CxxTypeName<T>()));
        out = static_cast<T>(u);
        return {};
      }
      if (v.is_number_integer()) {
        int64_t s = v.template get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (s < 0 || static_cast<uint64_t>(s) > std::numeric_limits<T>::max())
            return Fail(TypeError(v, where, CxxTypeName<T>()));
        } else {
          if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
            return Fail(TypeError(v, where, CxxTypeName<T>()));
        }
        out = static_cast<T>(s);
        return {};
      }
      return Fail(TypeError(v, where, CxxTypeName<T>()));
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return Fail(TypeError(v, where, "float64"));
      out = v.template get<double>();
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return Fail(TypeError(v, where, "string"));
      if constexpr (kMove) {
        out = std::move(v.template get_ref<std::string&>());
      } else {
        out = v.template get_ref<const std::string&>();
      }
      return {};
    } else if constexpr (std::is_same_v<T, common::Secret>) {
      // Taken over from the parsed value, whose text is wiped.
      if (!v.is_string()) return Fail(TypeError(v, where, "string", false));
      if constexpr (kMove) {
        out = common::Secret(std::move(v.template get_ref<std::string&>()));
      } else {
        out = common::Secret(std::string_view(v.template get_ref<const std::string&>()));
      }
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return Fail(TypeError(v, where, "array"));
      out.clear();
      out.resize(v.size());
      for (size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<typename T::value_type, bool>) {
          bool b = false;
          MW_TRY(Read(v[i], b, where));
          out[i] = b;
        } else {
          MW_TRY(Read(v[i], out[i], where));
        }
      }
      return {};
    } else if constexpr (IsStringMap<T>::value) {
      if (!v.is_object()) return Fail(TypeError(v, where, "object"));
      out.clear();
      for (auto it = v.begin(); it != v.end(); ++it) {
        MW_TRY(Read(it.value(), out[it.key()], it.key()));
      }
      return {};
    } else if constexpr (Record<T>) {
      if (!v.is_object()) return Fail(TypeError(v, where, "object"));
      constexpr size_t kFields = std::tuple_size_v<decltype(T::JsonFields())>;
      std::array<V*, kFields> found{};
      [[maybe_unused]] size_t n = 0;
      std::apply([&](const auto&... f) { ((found[n++] = FindMember(v, f.key)), ...); },
                 T::JsonFields());
      Status st;
      n = 0;
      std::apply(
          [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& field) {
              V* m = found[n++];
              if (!st || !m) return;
              // Two members may read one key (in other letter case): that one is copied.
              if (kMove && std::count(found.begin(), found.end(), m) == 1) {
                st = Read(*m, out.*(field.member), field.key);
              } else {
                st = Read(std::as_const(*m), out.*(field.member), field.key);
              }
            };
            (one(f), ...);
            (void)one;  // a record without members
          },
          T::JsonFields());
      return st;
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON form");
    }
  }
}

}  // namespace detail

// Decodes a parsed value into a record or any supported type.
template <class T>
Status FromValue(const Value& v, T& out) {
  return detail::Read(v, out, "");
}

// Decodes a text that holds exactly one JSON value (a request's parameters). The parsed
// strings move into the record: a big parameter is not copied again on the way.
template <class T>
Status Unmarshal(std::string_view text, T& out) {
  MW_TRY_ASSIGN(auto&& v, Parse(text));
  return detail::Read(v, out, "");
}

// Unmarshal of a text the caller gives up, read by ParseTaking: a big parameter is decoded in
// its own buffer, which its member then holds.
template <class T>
Status UnmarshalTaking(std::string&& text, T& out) {
  MW_TRY_ASSIGN(auto&& v, ParseTaking(std::move(text)));
  return detail::Read(v, out, "");
}

// Decodes the first JSON value of a text; what follows it is ignored (a configuration file).
template <class T>
Status DecodeFirst(std::string_view text, T& out) {
  MW_TRY_ASSIGN(auto&& v, ParseFirst(text));
  return detail::Read(v, out, "");
}

}  // namespace mw::json
