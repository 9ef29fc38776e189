#include "mwservice/common/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mwservice/common/utf8.h"

#define MW_JSON_INSTANTIATE(...) template class __VA_ARGS__;
MW_JSON_VALUE_TEMPLATES(MW_JSON_INSTANTIATE)
#undef MW_JSON_INSTANTIATE

namespace mw::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that go out as they are.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0; c < 128; ++c) safe[c] = detail::SafeAscii(static_cast<char>(c));
  }
};
constexpr SafeTable kSafe;

void AppendU(std::string& out, unsigned cp) {
  char buf[6] = {
      '\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
  out.append(buf, 6);
}

std::string ParseErrorText(const nlohmann::json::exception& e) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
  // parsing value - invalid literal; last read: 'x'" -> without the tag and the echo of the
  // input, so that the text can travel inside a reply.
  std::string s = e.what();
  if (!s.empty() && s[0] == '[') {
    auto close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  auto last = s.find("; last read:");
  if (last != std::string::npos) {
    auto rest = s.find("; expected", last + 1);
    s = s.substr(0, last) + (rest != std::string::npos ? s.substr(rest) : "");
  }
  return s;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Arrays and objects nest at most this deep: each level costs the reader memory, so a text of
// brackets alone would otherwise cost many times its own size.
constexpr size_t kMaxDepth = 512;

struct TooDeep {};

// Builds the value as the library's own reader does, but moves each string out of the
// lexer's buffer where that reader copies it: a parameter can carry a 250 MB string.
class MovingBuilder {
 public:
  // big: strings taken out of the text beforehand, each standing in it as mark + its index.
  explicit MovingBuilder(Value& root, std::vector<std::string>* big = nullptr,
                         std::string_view mark = {})
      : root_(root), big_(big), mark_(mark) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool b) { return Put(b); }
  bool number_integer(Value::number_integer_t n) { return Put(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return Put(n); }
  bool number_float(Value::number_float_t n, const Value::string_t&) { return Put(n); }
  bool string(Value::string_t& s) {
    if (big_ && s.size() > mark_.size() && s.compare(0, mark_.size(), mark_) == 0) {
      size_t i = std::strtoul(s.c_str() + mark_.size(), nullptr, 10);
      if (i < big_->size()) return Put(std::move((*big_)[i]));
    }
    return Put(std::move(s));
  }
  bool binary(Value::binary_t& b) { return Put(std::move(b)); }
  bool start_object(std::size_t) { return Open(Value::value_t::object); }
  bool key(Value::string_t& k) {
    // A repeated key keeps its place and takes the later value, as the library's reader.
    member_ = &stack_.back()->get_ref<Value::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Value::value_t::array); }
  bool end_array() { return Close(); }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E& e) {
    throw e;
  }

 private:
  template <class V>
  Value* Place(V&& v) {
    if (stack_.empty()) {
      root_ = Value(std::forward<V>(v));
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Value::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *member_ = Value(std::forward<V>(v));
    return member_;
  }
  template <class V>
  bool Put(V&& v) {
    Place(std::forward<V>(v));
    return true;
  }
  bool Open(Value::value_t t) {
    if (stack_.size() >= kMaxDepth) throw TooDeep{};
    stack_.push_back(Place(t));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
  std::vector<std::string>* big_;
  std::string_view mark_;
};

// Strings at least this long are decoded here and handed to the builder whole: the library's
// lexer keeps a raw copy of each token beside the decoded one, which for a big parameter would
// be a third copy of the frame.
constexpr size_t kBigString = 64 * 1024;

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int Hex4(std::string_view t) {
  int v = 0;
  for (char c : t.substr(0, 4)) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return t.size() >= 4 ? v : -1;
}

// The body of a JSON string (between its quotes) decoded into out, which may be the body's
// own buffer at or before the body: a decoded string is never longer than its body, so the
// writing never overtakes the reading. A null out only checks. false for anything the library
// would refuse, which then reads the text itself and names the fault.
bool DecodeString(std::string_view t, char* out, size_t& n) {
  n = 0;
  auto put = [&](std::string_view s) {
    if (out) std::memmove(out + n, s.data(), s.size());
    n += s.size();
  };
  size_t i = 0;
  while (i < t.size()) {
    size_t run = i;
    while (run < t.size() && t[run] != '\\' && static_cast<unsigned char>(t[run]) >= 0x20) ++run;
    put(t.substr(i, run - i));
    i = run;
    if (i == t.size()) break;
    if (t[i] != '\\' || i + 1 == t.size()) return false;  // a control character
    char e = t[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        put(std::string_view(&e, 1));
        break;
      case 'b':
        put("\b");
        break;
      case 'f':
        put("\f");
        break;
      case 'n':
        put("\n");
        break;
      case 'r':
        put("\r");
        break;
      case 't':
        put("\t");
        break;
      case 'u': {
        int cp = Hex4(t.substr(i));
        if (cp < 0) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (t.substr(i, 2) != "\\u") return false;
          int lo = Hex4(t.substr(i + 2));
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        std::string utf8;  // at most four bytes: no allocation
        AppendUtf8(utf8, static_cast<char32_t>(cp));
        put(utf8);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The body of a big string value: where it stands in the text, and whether it holds neither
// an escape nor a control character (so that it reads as it stands).
struct BigSpan {
  size_t at = 0;
  size_t size = 0;
  bool plain = true;
};

// The bodies of the big string values of the text, in order; false when a string is not
// closed (the library says so).
bool FindBigStrings(std::string_view t, std::vector<BigSpan>& spans) {
  for (size_t q = t.find('"'); q != std::string_view::npos;) {
    BigSpan s{q + 1, 0, true};
    size_t e = q + 1;
    while (e < t.size() && t[e] != '"') {
      if (t[e] == '\\') {
        s.plain = false;
        e += 2;
      } else {
        s.plain = s.plain && static_cast<unsigned char>(t[e]) >= 0x20;
        ++e;
      }
    }
    if (e >= t.size()) return false;
    size_t next = e + 1;
    while (next < t.size() && IsJsonBlank(t[next])) ++next;
    s.size = e - q - 1;
    if (s.size >= kBigString && (next == t.size() || t[next] != ':')) spans.push_back(s);
    q = t.find('"', e + 1);
  }
  return true;
}

// A big string left for the caller to decode in the text's own buffer: its body's place in
// the text and its index among the big strings.
struct TakenString {
  BigSpan span;
  size_t index = 0;
};

// The text with each big string value in place of a short mark, and those strings decoded;
// false when there is none (or one the library must judge). With taken, the biggest one is
// only checked and left empty in big, for the caller to decode in the text's own buffer once
// the rest of the text is known to read.
bool TakeBigStrings(std::string_view t, const std::string& mark, std::string& reduced,
                    std::vector<std::string>& big, std::optional<TakenString>* taken) {
  if (t.size() < kBigString) return false;
  std::vector<BigSpan> spans;
  if (!FindBigStrings(t, spans) || spans.empty()) return false;
  size_t keep = spans.size();
  if (taken) {
    keep = 0;
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].size > spans[keep].size) keep = i;
    }
  }
  size_t copied = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const BigSpan& s = spans[i];
    std::string value;
    size_t n = 0;
    if (i == keep) {
      if (!s.plain && !DecodeString(t.substr(s.at, s.size), nullptr, n)) return false;
      *taken = TakenString{s, i};
    } else {
      value.resize(s.size);
      if (!DecodeString(t.substr(s.at, s.size), value.data(), n)) return false;
      value.resize(n);
    }
    reduced.append(t.substr(copied, s.at - copied));
    reduced += mark;
    reduced += std::to_string(big.size());
    reduced += '"';
    big.push_back(std::move(value));
    copied = s.at + s.size + 1;
  }
  reduced.append(t.substr(copied));
  return true;
}

// The string whose body stands at s in the buffer, decoded to the buffer's front: the buffer
// becomes the string. The body was checked.
std::string DecodeInPlace(std::string& buffer, const BigSpan& s) {
  size_t n = 0;
  DecodeString(std::string_view(buffer).substr(s.at, s.size), buffer.data(), n);
  buffer.resize(n);
  std::string out = std::move(buffer);
  buffer.clear();
  return out;
}

// A mark no page can have written: a random number of this parse.
std::string BigStringMark() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  return "mw-big-string-" + std::to_string(rng()) + "-";
}

// own, when given, holds the text and may lend its buffer to the biggest string value.
Result<Value> ParseImpl(std::string_view text, bool first_only, std::string* own) {
  if (text.substr(0, 3) == kBom) {
    return Fail("invalid character looking for beginning of value: byte-order mark");
  }
  // Invalid UTF-8 inside strings reads as U+FFFD, one for each bad byte.
  std::string fixed;
  if (!Utf8Valid(text)) {
    fixed = Utf8Sanitize(text);
    text = fixed;
    own = &fixed;
  }
  try {
    if (!first_only) {
      std::string reduced;
      std::vector<std::string> big;
      std::optional<TakenString> taken;
      const std::string mark = text.size() >= kBigString ? BigStringMark() : std::string();
      // A text whose buffer is given up must read first: a fault is named in it.
      if (TakeBigStrings(text, mark, reduced, big, own ? &taken : nullptr) &&
          (!taken || Value::accept(reduced.begin(), reduced.end()))) {
        if (taken) big[taken->index] = DecodeInPlace(*own, taken->span);
        try {
          Value v;
          MovingBuilder builder(v, &big, mark);
          Value::sax_parse(reduced.begin(), reduced.end(), &builder);
          return Result<Value>(std::move(v));
        } catch (const nlohmann::json::exception&) {
          if (taken) throw;  // the text is gone (and read above)
          // Read the whole text again, so that the fault is named where it stands.
        }
      }
      Value v;
      MovingBuilder builder(v);
      Value::sax_parse(text.begin(), text.end(), &builder);
      return Result<Value>(std::move(v));
    }
    // Not strict: the reading stops after the first value.
    Value v;
    MovingBuilder builder(v);
    Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                     false);
    return v;
  } catch (const nlohmann::json::exception& e) {
    return Fail(ParseErrorText(e));
  } catch (const TooDeep&) {
    return Fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes that kSafe does not pass.
unsigned NotSafe(__m128i v) {
  // Signed: below 0x20 are the controls and every byte from 0x80 on.
  __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  // '"' (0x22) and '&' (0x26) differ in bit 2 alone, '<' (0x3c) and '>' (0x3e) in bit 1 alone.
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8(0x26)));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8(0x3e)));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

template <class W>
W LoadWord(const unsigned char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
#endif

// The first byte at or after i that is not a safe ASCII byte, or n: what the byte loop below
// would pass over one at a time, found a block at a time. Inline: it runs for every string.
inline size_t SkipSafe(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  for (; n - i >= 16; i += 16) {
    const unsigned bad = NotSafe(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (bad) return i + static_cast<size_t>(std::countr_zero(bad));
  }
  // The rest as two halves that may overlap: the first bytes from i and the last of the text.
  const size_t rest = n - i;
  if (rest >= 8) {
    const auto both = _mm_set_epi64x(static_cast<int64_t>(LoadWord<uint64_t>(p + n - 8)),
                                     static_cast<int64_t>(LoadWord<uint64_t>(p + i)));
    const unsigned bad = NotSafe(both);
    if (bad & 0xff) return i + static_cast<size_t>(std::countr_zero(bad));
    if (bad) return n - 8 + static_cast<size_t>(std::countr_zero(bad >> 8));
    return n;
  }
  if (rest >= 4) {
    const auto both = _mm_set_epi32(0, 0, static_cast<int32_t>(LoadWord<uint32_t>(p + n - 4)),
                                    static_cast<int32_t>(LoadWord<uint32_t>(p + i)));
    const unsigned bad = NotSafe(both) & 0xff;  // the zeros above are no bytes of the text
    if (bad & 0xf) return i + static_cast<size_t>(std::countr_zero(bad));
    if (bad) return n - 4 + static_cast<size_t>(std::countr_zero(bad >> 4));
    return n;
  }
#endif
  while (i < n && p[i] < 0x80 && kSafe.safe[p[i]]) ++i;
  return i;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  // Grow geometrically: an exact reserve per string would copy the whole output each time.
  if (out.capacity() - out.size() < s.size() + 2) {
    size_t room = 2 * out.size() + s.size() + 2;
    // A text with at least a record's first room (a reply) goes to four times that at once,
    // so that a reply just past it still takes the frame header in front without growing again.
    if (out.capacity() >= detail::kRecordStart) room = std::max(room, 4 * detail::kRecordStart);
    out.reserve(room);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = SkipSafe(p, 0, n);
  if (i == n) {
    // Nothing to escape: both quotes in one step, the text copied in between.
    out.append(n + 2, '"');
    s.copy(out.data() + out.size() - n - 1, n);
    return;
  }
  out.push_back('"');
  size_t start = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      if (kSafe.safe[b]) {
        i = SkipSafe(p, i + 1, n);
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          AppendU(out, b);
          break;
      }
      ++i;
      start = i;
      continue;
    }
    if (b >= 0xE3 && b <= 0xEF && b != 0xED && n - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      // A character from U+3000 on (most Chinese text) with no surrogate: always valid and
      // neither U+2028 nor U+2029, so written as it stands, as Utf8Decode would find.
      i += 3;
      continue;
    }
    auto [cp, len] = Utf8Decode(s.substr(i));
    if (cp == kRuneError && len == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      i += 1;
      start = i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but not valid inside a script.
      out.append(s.data() + start, i - start);
      AppendU(out, cp);
      i += len;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

namespace {

// Seconds counted from nanoseconds (the service's timings) have at most nine decimals. When
// the nine-decimal number k/1e9 reads back as v, its digits without the trailing zeros are the
// shortest that do, which is what to_chars writes: below 1e6 two such numbers lie further apart
// than v's rounding interval is wide, and one with fewer digits would be such a number too.
bool AppendNineDecimals(std::string& out, double v) {
  if (!(v >= 1e-6 && v < 1e6)) return false;
  const auto k = static_cast<uint64_t>(v * 1e9 + 0.5);
  if (static_cast<double>(k) / 1e9 != v) return false;
  char buf[24];
  char* end = std::to_chars(buf, buf + 8, k / 1000000000).ptr;
  if (uint64_t frac = k % 1000000000; frac != 0) {
    *end++ = '.';
    char* last = end + 8;
    for (char* d = last; d >= end; --d, frac /= 10) *d = static_cast<char>('0' + frac % 10);
    while (*last == '0') --last;
    end = last + 1;
  }
  out.append(buf, static_cast<size_t>(end - buf));
  return true;
}

template <class F>
bool AppendFloating(std::string& out, F v) {
  if (std::isnan(v) || std::isinf(v)) {
    out += "null";
    return false;
  }
  if constexpr (std::is_same_v<F, double>) {
    if (AppendNineDecimals(out, v)) return true;
  }
  char buf[64];
  F a = std::fabs(v);
  bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t len = static_cast<size_t>(r.ptr - buf);
  if (exp && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    // 1e-07 is written 1e-7.
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
  return true;
}

}  // namespace

bool AppendFloat(std::string& out, double v) { return AppendFloating(out, v); }
bool AppendFloat32(std::string& out, float v) { return AppendFloating(out, v); }

bool AppendValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return true;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case Value::value_t::number_integer:
      return detail::Append(out, v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return detail::Append(out, v.get<uint64_t>());
    case Value::value_t::number_float:
      return AppendFloat(out, v.get<double>());
    case Value::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return true;
    case Value::value_t::binary:
      out += "null";
      return false;
    case Value::value_t::array: {
      out.push_back('[');
      bool ok = true;
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        ok = AppendValue(out, item) && ok;
      }
      out.push_back(']');
      return ok;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool ok = true;
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, it.key());
        out.push_back(':');
        ok = AppendValue(out, it.value()) && ok;
      }
      out.push_back('}');
      return ok;
    }
  }
  return false;
}

Result<Value> Parse(std::string_view text) { return ParseImpl(text, false, nullptr); }

Result<Value> ParseTaking(std::string&& text) { return ParseImpl(text, false, &text); }

Result<Value> ParseFirst(std::string_view text) { return ParseImpl(text, true, nullptr); }

bool KeyEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const Value* FindMember(const Value& object, std::string_view key) {
  auto exact = object.find(key);
  if (exact != object.end()) return &exact.value();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (KeyEqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string JsonTypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    default:
      return "value";
  }
}

namespace detail {

Error TypeError(const Value& v, std::string_view where, std::string_view type, bool showValue) {
  std::string what = JsonTypeName(v);
  if (v.is_number() && showValue) {
    what += ' ';
    AppendValue(what, v);
  }
  std::string msg = "json: cannot unmarshal " + what + " into ";
  if (!where.empty()) {
    msg += "field ";
    msg += where;
    msg += " of type ";
  } else {
    msg += "value of type ";
  }
  msg += type;
  return Error::Text(std::move(msg));
}

}  // namespace detail
}  // namespace mw::json
