// The message format and the Base64 codec of the plug-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "plugins/frame/base64.h"
#include "plugins/frame/plugin_message.h"
#include "plugins/frame/request.h"

namespace plugins::frame {
namespace {

TEST(PluginMessage, ParseAsTheHostsTextsCome) {
  struct Case {
    const char* text;
    int32_t code;
    const char* name;
    const char* data;
  } cases[] = {
      {"1|GetDeviceCount|{}", 1, "GetDeviceCount", "{}"},
      {"1|M|a|b", 1, "M", "a|b"},
      {"1|Name", 1, "Name", ""},
      {"1|", 1, "", ""},
      {"7", 7, "", ""},
      {"x|A|B|C", 0, "A", "B|C"},
      {" -12abc|A|", -12, "A", ""},
      {"|||", 0, "", "|"},
  };
  for (const auto& c : cases) {
    PluginMessage m{std::string(c.text)};
    m.Parse();
    EXPECT_EQ(m.code, c.code) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
    EXPECT_EQ(m.data, c.data) << c.text;
  }
}

TEST(PluginMessage, BuildDropsTheSeparatorsOfEmptyParts) {
  EXPECT_EQ(PluginMessage(1, "", "{}").Build(), "1|{}");
  EXPECT_EQ(PluginMessage(1, "M", "").Build(), "1|M");
  EXPECT_EQ(PluginMessage(-3, "", "").Build(), "-3");
  EXPECT_EQ(EventMessage("OnDeviceChange", R"({"ret":0,"msg":""})"),
            R"(2|OnDeviceChange|{"ret":0,"msg":""})");
}

// Python's base64 module answers the same for random data of every length up to 64.
TEST(Request, NestingPastFiveHundredTwelveIsAFormatError) {
  auto nested = [](int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "{\"a\":";
    t += "1";
    return t + std::string(depth, '}');
  };
  Json::Value request, reply;
  EXPECT_TRUE(ReadRequest(nested(511), request, reply));  // its member at the 512th level
  EXPECT_TRUE(request.isObject());
  EXPECT_FALSE(ReadRequest(nested(513), request, reply));
  EXPECT_EQ(reply["ret"].asInt(), -1);
  EXPECT_FALSE(reply["msg"].asString().empty());
}

TEST(Base64, EncodesAsPythonAndDecodesBack) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs{std::string(), std::string(1, '\0')};
  for (size_t n = 1; n <= 64; ++n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  std::string hexLines;
  for (const auto& s : inputs) {
    for (unsigned char c : s) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hexLines += b;
    }
    hexLines += "\n";
  }
  const std::string file = ::testing::TempDir() + "b64-inputs.txt";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "w"), std::fclose);
    ASSERT_TRUE(f);
    std::fputs(hexLines.c_str(), f.get());
  }
  const std::string cmd =
      "python3 -c 'import base64,sys\nfor l in open(sys.argv[1]): "
      "print(base64.b64encode(bytes.fromhex(l.strip())).decode())' " +
      file;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  ASSERT_TRUE(p);
  char line[256];
  for (const auto& s : inputs) {
    ASSERT_TRUE(std::fgets(line, sizeof line, p.get()));
    std::string want(line);
    want.erase(want.find_last_not_of('\n') + 1);
    EXPECT_EQ(Base64Encode(s), want) << s.size();
    EXPECT_EQ(Base64Decode(want), s) << want;
  }
  EXPECT_EQ(Base64Encode(std::string(1, '\0')), "AA==");
}

TEST(Base64, DecodingStopsAtPaddingOrAForeignCharacter) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUJD\nREVG", "ABC"},  // a line break ends it
      {"QUJDREVG", "ABCDEF"},
      {"QU", "A"},  // a last group of n characters gives n - 1 bytes
      {"QUI", "AB"},
      {"Q", ""},
      {"QQ==QUJD", "A"},     // "=" ends it
      {"QUJD-REVG", "ABC"},  // so does the URL-safe alphabet's minus
      {"QUJD_w", "ABC"},
      {"QU JD", "A"},
      {"////", "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  // A text broken after 76 characters is read up to the break.
  const std::string data(60, 'x');
  const std::string text = Base64Encode(data + data);
  EXPECT_EQ(Base64Decode(text.substr(0, 76) + "\r\n" + text.substr(76)), data.substr(0, 57));
}

}  // namespace
}  // namespace plugins::frame
