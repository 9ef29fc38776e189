#include "mwservice/common/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "testing/support/peak_memory.h"

namespace mw::json {
namespace {

struct Inner {
  std::string name;
  int32_t count = 0;
  MW_JSON(Inner, MW_F(name), MW_F(count))
};

struct Sample {
  int32_t ret = 0;
  std::string msg;
  bool flag = false;
  int64_t big = 0;
  uint32_t code = 0;
  double ratio = 0;
  std::vector<std::string> list;
  std::optional<Inner> inner;
  std::map<std::string, int32_t> counts;
  std::string omitted;
  MW_JSON(Sample, MW_F(ret), MW_F(msg), MW_F(flag), MW_F(big), MW_F(code), MW_F(ratio), MW_F(list),
          MW_F(inner), MW_F(counts), MW_FO("omitted", omitted))
};

struct Base {
  int32_t ret = 0;
  MW_JSON(Base, MW_F(ret))
};
struct Derived : Base {
  std::string cert;
  MW_JSON_EXTENDS(Derived, Base, MW_F(cert))
};

TEST(JsonWrite, RecordsInDeclaredOrderCompact) {
  Sample s;
  s.ret = -535822335;
  s.msg = "消息错误";
  s.list = {"a", "b"};
  s.counts = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(ToJson(s),
            R"({"ret":-535822335,"msg":"消息错误","flag":false,"big":0,"code":0,"ratio":0,)"
            R"("list":["a","b"],"inner":null,"counts":{"a":2,"z":1}})");
  s.inner = Inner{"x", 3};
  s.omitted = "here";
  s.list.clear();
  s.counts.clear();
  EXPECT_EQ(ToJson(s),
            R"({"ret":-535822335,"msg":"消息错误","flag":false,"big":0,"code":0,"ratio":0,)"
            R"("list":[],"inner":{"name":"x","count":3},"counts":{},"omitted":"here"})");
  Derived d;
  d.cert = "MII";
  EXPECT_EQ(ToJson(d), R"({"ret":0,"cert":"MII"})");
}

TEST(JsonWrite, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)"
                                                   "\x7f\""},
      {"中文", "\"中文\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      // Invalid UTF-8: every bad byte becomes U+FFFD; a valid sequence after it survives.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},             // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},   // surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // 4-byte sequence kept
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD kept as is
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Texts are passed over in blocks of 16 bytes and in halves of 8 and 4: each byte that needs a
// look of its own, at each place in texts of lengths around those sizes, is written as it is
// alone, between the plain bytes around it.
TEST(JsonWrite, EscapesFoundAtEveryPlaceOfABlock) {
  struct Unit {
    std::string in;
    std::string want;
  };
  const Unit units[] = {
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},
      {"\n", R"(\n)"},
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\x7f", "\x7f"},
      {"\x80", R"(\ufffd)"},
      {"\xff", R"(\ufffd)"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"中文", "中文"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe2\x80\xa8", R"(\u2028)"},
      {"\xe2\x80\xa9", R"(\u2029)"},
      {"\xe4\xb8", R"(\ufffd\ufffd)"},  // cut short
      {"\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // a surrogate
      {"\xe3\x80\xc0", R"(\ufffd\ufffd\ufffd)"},
  };
  // Bytes next to the escaped ones that must stay as they are.
  const std::string edges = " !#%'();=?[]{}~";
  for (const auto& u : units) {
    for (size_t len = 0; len <= 40; ++len) {
      for (size_t at = 0; at <= len; ++at) {
        std::string plain;
        for (size_t i = 0; i < len; ++i) {
          plain.push_back(i % 3 ? static_cast<char>('a' + i % 26) : edges[i % edges.size()]);
        }
        const std::string in = plain.substr(0, at) + u.in + plain.substr(at);
        const std::string want = "\"" + plain.substr(0, at) + u.want + plain.substr(at) + "\"";
        std::string out;
        AppendString(out, in);
        ASSERT_EQ(out, want) << "length " << len << " at " << at;
      }
    }
  }
  // Runs of multi-byte characters, and a bad byte in the middle of one, across the blocks.
  std::string run, want = "\"";
  for (int i = 0; i < 12; ++i) {
    run += "中\xe2\x80\xa8x";
    want += "中\\u2028x";
  }
  run += "\xe4\xb8";
  want += "\\ufffd\\ufffd\"";
  std::string out;
  AppendString(out, run);
  EXPECT_EQ(out, want);
}

TEST(JsonWrite, Numbers) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {123456789.25, "123456789.25"},
      {-2.5e300, "-2.5e+300"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(AppendFloat(out, c.in));
    EXPECT_EQ(out, c.want) << c.in;
  }
  EXPECT_EQ(ToJson(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(ToJson(std::numeric_limits<uint32_t>::max()), "4294967295");
  EXPECT_EQ(ToJson(static_cast<int32_t>(0xE0100001u)), "-535822335");
  // A value read from a page writes back with integral numbers unchanged.
  auto v = Parse(R"({"b":1.0,"a":[1,-2,3.25,1e3]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(ToJson(*v), R"({"a":[1,-2,3.25,1000],"b":1})");
  // JSON has no NaN: Marshal refuses it.
  EXPECT_FALSE(Marshal(std::numeric_limits<double>::quiet_NaN()));
  // A float in its own shortest digits, not those of the double it widens to.
  EXPECT_EQ(ToJson(100.1f), "100.1");
  EXPECT_EQ(ToJson(std::optional<float>(0.3f)), "0.3");
  EXPECT_EQ(ToJson(1.5e-7f), "1.5e-7");
  EXPECT_EQ(ToJson(-2e30f), "-2e+30");
}

// Seconds from nanosecond counts take a path of their own; their digits must be those of the
// general shortest form.
TEST(JsonWrite, SecondsWrittenAsTheShortestDigits) {
  const auto general = [](double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  const auto check = [&](double v) {
    if (v != 0 && v < 1e-6) return;  // written with an exponent
    std::string out;
    ASSERT_TRUE(AppendFloat(out, v));
    ASSERT_EQ(out, general(v)) << std::hexfloat << v;
  };
  const auto seconds = [](int64_t ns) {
    return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
  };
  for (double v : {1e-6, 1e-6 + 1e-15, 0.000001001, 0.001, 0.5, 0.999999999, 1.0, 1.000000001, 12.5,
                   999999.999999999, 999999.9999999999, 1e6, 1e6 + 0.5, 4194304.000000001,
                   0.1 + 0.2, 1.0 / 3, std::nextafter(0.001, 1.0), std::nextafter(0.001, 0.0)}) {
    check(v);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    // Counts of every size up to hours, and plain doubles of the same range.
    const int64_t ns = int64_t(rng() % 4000000000000000ull) >> (rng() % 48);
    check(seconds(ns));
    check(double(ns) / 1e9);
    check(std::ldexp(double(rng() >> 11), -int(rng() % 80)));
  }
}

TEST(JsonRead, KeysMatchWithoutCaseExactPreferred) {
  Sample s;
  ASSERT_TRUE(Unmarshal(R"({"RET":5,"Msg":"m","unknown":{"x":[1,2]},"LIST":["q"]})", s));
  EXPECT_EQ(s.ret, 5);
  EXPECT_EQ(s.msg, "m");
  EXPECT_EQ(s.list, std::vector<std::string>{"q"});
  // The exact spelling wins over a spelling in another case, whatever the order.
  Sample t;
  ASSERT_TRUE(Unmarshal(R"({"MSG":"upper","msg":"exact","Msg":"mixed"})", t));
  EXPECT_EQ(t.msg, "exact");
  Inner in;
  ASSERT_TRUE(Unmarshal(R"({"NAME":"n","count":7})", in));
  EXPECT_EQ(in.name, "n");
  EXPECT_EQ(in.count, 7);
}

TEST(JsonRead, OneKeyReadByTwoMembersAndRepeatedKeys) {
  // Parsed strings move into the record; a key that several members read reaches them all.
  struct Thrice {
    std::string lower;
    std::string upper;
    Value any;
    MW_JSON(Thrice, MW_FK("data", lower), MW_FK("DATA", upper), MW_FK("Data", any))
  };
  Thrice t;
  ASSERT_TRUE(Unmarshal(R"({"data":"x"})", t));
  EXPECT_EQ(t.lower, "x");
  EXPECT_EQ(t.upper, "x");
  EXPECT_EQ(t.any, "x");
  // A repeated key takes its last value.
  Inner in;
  ASSERT_TRUE(Unmarshal(R"({"name":"a","count":1,"name":"b"})", in));
  EXPECT_EQ(in.name, "b");
  EXPECT_EQ(in.count, 1);
}

TEST(JsonRead, MissingAndNullLeaveMembersAlone) {
  Sample s;
  s.msg = "kept";
  s.ret = 9;
  s.list = {"x"};
  s.inner = Inner{"i", 1};
  ASSERT_TRUE(Unmarshal(R"({"msg":null,"list":null,"inner":null})", s));
  EXPECT_EQ(s.msg, "kept");
  EXPECT_EQ(s.ret, 9);
  EXPECT_TRUE(s.list.empty());        // a null list is an empty list
  EXPECT_FALSE(s.inner.has_value());  // a null section is absent
  ASSERT_TRUE(Unmarshal("null", s));
  ASSERT_TRUE(Unmarshal(R"({"inner":{"count":2}})", s));
  ASSERT_TRUE(s.inner.has_value());
  EXPECT_EQ(s.inner->count, 2);
}

TEST(JsonRead, WrongTypesFailTheWholeText) {
  const char* bad[] = {
      R"({"ret":"1"})",
      R"({"ret":1.5})",
      R"({"ret":1.0})",
      R"({"ret":1e2})",
      R"({"ret":2147483648})",
      R"({"code":-1})",
      R"({"msg":1})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"({"list":"a"})",
      R"({"list":[1]})",
      R"({"inner":[]})",
      R"({"inner":{"count":"x"}})",
      R"({"counts":{"a":"b"}})",
      R"([1,2])",
      R"("text")",
  };
  for (const char* text : bad) {
    Sample s;
    auto st = Unmarshal(text, s);
    EXPECT_FALSE(st) << text;
  }
  Sample s;
  auto st = Unmarshal(R"({"ret":"1"})", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "json: cannot unmarshal string into field ret of type int32");
}

// A secret member reads and writes as a string does.
TEST(JsonRead, SecretMembersAreStrings) {
  struct Login {
    std::string sn;
    common::Secret password;
    MW_JSON(Login, MW_F(sn), MW_F(password))
  };
  Login l;
  ASSERT_TRUE(Unmarshal(R"({"sn":"1","Password":"12345678 原文"})", l));
  EXPECT_EQ(l.password, "12345678 原文");
  EXPECT_EQ(ToJson(l), R"({"sn":"1","password":"12345678 原文"})");
  auto v = Parse(R"({"password":"copied from a value kept by its owner"})");
  ASSERT_TRUE(FromValue(*v, l));
  EXPECT_EQ(l.password, "copied from a value kept by its owner");
  EXPECT_EQ((*v)["password"], "copied from a value kept by its owner");
  auto st = Unmarshal(R"({"password":true})", l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "json: cannot unmarshal bool into field password of type string");
  // A PIN given as a number is not repeated in the text, which goes to the log.
  st = Unmarshal(R"({"password":12345678})", l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "json: cannot unmarshal number into field password of type string");
  st = Unmarshal(R"({"sn":12345678})", l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "json: cannot unmarshal number 12345678 into field sn of type string");
}

// Strings of 64 KiB and more are decoded apart from the library's reader: the values are the
// library's own, and a fault is still named where it stands in the text.
TEST(JsonRead, BigStringsReadAsTheLibraryReadsThem) {
  const std::string big(70000, 'a');
  const std::string escapes = R"(\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00\u0000)";
  const std::string texts[] = {
      R"({"data":")" + big + R"(","n":1})",
      R"({"a":[")" + big + escapes + R"(",{"b":")" + escapes + big + R"("}],"c":"short"})",
      R"({")" + big + R"(":")" + big + R"("})",  // a big key stays with the library
      "\"" + big + "\"",
  };
  for (const auto& text : texts) {
    auto v = Parse(text);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_TRUE(*v == Value::parse(text)) << text.substr(0, 40);
  }
  // Faults inside a big string and after one.
  const std::string bad[] = {
      R"({"data":")" + big + R"(\x"})",     R"({"data":")" + big + "\x01" + R"("})",
      R"({"data":")" + big + R"(\ud800"})", R"({"data":")" + big + R"(","n":})",
      R"({"data":")" + big + R"(")",
  };
  for (const auto& text : bad) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text.substr(70000);
    EXPECT_NE(v.error().message.find("column 700"), std::string::npos) << v.error().message;
  }
}

// A text given up lends its buffer to its biggest string; what it reads, and the faults it
// names, are Parse's.
TEST(JsonRead, TakingReadsAsParse) {
  const std::string big(70000, 'a');
  const std::string bigger(90000, 'b');
  const std::string escapes = R"(\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00\u0000)";
  const std::string texts[] = {
      R"({"data":")" + big + R"(","n":1})",
      R"({"a":")" + big + R"(","b":")" + escapes + bigger + escapes + R"(","c":")" + big + R"("})",
      R"([")" + escapes + big + R"(",{"k":")" + bigger + R"("}])",
      "{\"data\":\"" + big + "\xff\xc0" + escapes + "\"}",  // invalid UTF-8
      R"({")" + big + R"(":"x"})",                          // only a big key
      "\"" + big + "\"",
      // Faults before, inside and after the biggest string.
      R"({"a":1,,"data":")" + bigger + R"("})",
      R"({"data":")" + bigger + R"(\x"})",
      R"({"s":")" + big + R"(","data":")" + bigger + "\x01" + R"("})",
      R"({"data":")" + bigger + R"(\ud800"})",
      R"({"data":")" + bigger + R"(","n":})",
  };
  for (const auto& text : texts) {
    auto want = Parse(text);
    std::string given = text;
    auto got = ParseTaking(std::move(given));
    ASSERT_EQ(bool(got), bool(want)) << text.substr(0, 40);
    if (want) {
      EXPECT_TRUE(*got == *want) << text.substr(0, 40);
    } else {
      EXPECT_EQ(got.error().message, want.error().message);
    }
    EXPECT_TRUE(given.empty() || given == text) << text.substr(0, 40);
  }
  // The biggest string took the buffer: nothing of the text is left to hold.
  std::string given = texts[0];
  ASSERT_TRUE(ParseTaking(std::move(given)));
  EXPECT_TRUE(given.empty());
}

TEST(JsonRead, SyntaxBomAndTrailingValues) {
  Sample s;
  // Empty input, garbage and a byte-order mark are not JSON.
  EXPECT_FALSE(Unmarshal("", s));
  EXPECT_FALSE(Unmarshal("{", s));
  EXPECT_FALSE(Unmarshal("\xEF\xBB\xBF{}", s));
  EXPECT_FALSE(DecodeFirst("\xEF\xBB\xBF{}", s));
  // A request must be one value; a file is read up to its first value.
  EXPECT_FALSE(Unmarshal(R"({"ret":1} {"ret":2})", s));
  ASSERT_TRUE(DecodeFirst(R"({"ret":1} {"ret":2} trailing garbage)", s));
  EXPECT_EQ(s.ret, 1);
  EXPECT_TRUE(Unmarshal(" {\"ret\":3}\n ", s));
  EXPECT_EQ(s.ret, 3);
  // Error texts name the fault without echoing the input.
  auto st = Unmarshal(R"({"x":"abc)", s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.find("abc"), std::string::npos) << st.error().message;
  EXPECT_EQ(st.error().message.find("[json"), std::string::npos);
}

TEST(JsonRead, NestingPastTheBoundIsRefusedWhileReading) {
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string t;
    for (size_t i = 0; i < depth; ++i) t += open;
    t += "1";
    for (size_t i = 0; i < depth; ++i) t += close;
    return t;
  };
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    const std::string deepest = nested(512, open, close);
    const std::string past = nested(513, open, close);
    EXPECT_TRUE(Parse(deepest)) << open;
    EXPECT_TRUE(ParseFirst(deepest + " trailing")) << open;
    EXPECT_TRUE(ParseTaking(std::string(deepest))) << open;
    for (const auto& r : {Parse(past), ParseFirst(past), ParseTaking(std::string(past))}) {
      ASSERT_FALSE(r) << open;
      EXPECT_EQ(r.error().message, "json: nesting deeper than 512 levels");
    }
  }
  // Beside a big string (read apart from the rest of the text) the bound holds too.
  std::string big = "[\"" + std::string(100000, 'x') + "\"," + nested(600, "[", "]") + "]";
  EXPECT_FALSE(ParseTaking(std::move(big)));

  // A text of brackets alone costs no more than a small part of its size.
  std::string brackets(32u << 20, '[');
  mw::testing::support::PeakMemory peak;
  EXPECT_FALSE(ParseTaking(std::move(brackets)));
  EXPECT_FALSE(Parse(std::string(1u << 20, '[')));
  EXPECT_LT(peak.Rise(), 8 << 20);
}

TEST(JsonRead, InvalidUtf8InStringsReadsAsReplacement) {
  Inner in;
  ASSERT_TRUE(
      Unmarshal("{\"name\":\"a\xff"
                "b\"}",
                in));
  EXPECT_EQ(in.name,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(JsonRead, RawAndValueMembers) {
  struct Holder {
    Raw raw;
    Value any;
    MW_JSON(Holder, MW_F(raw), MW_F(any))
  };
  Holder h;
  ASSERT_TRUE(Unmarshal(R"({"raw":{"b": 1, "a":"<"},"any":[true,null]})", h));
  EXPECT_EQ(h.raw.text, R"({"a":"\u003c","b":1})");
  EXPECT_EQ(ToJson(h), R"({"raw":{"a":"\u003c","b":1},"any":[true,null]})");
}

TEST(JsonRoundTrip, ChineseAndEscapesSurvive) {
  Inner in{"签名<&>\"\\\n", -3};
  Inner back;
  ASSERT_TRUE(Unmarshal(ToJson(in), back));
  EXPECT_EQ(back.name, in.name);
  EXPECT_EQ(back.count, -3);
}

}  // namespace
}  // namespace mw::json
