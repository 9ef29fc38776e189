// The frame's exports through a host, on a plug-in loaded afresh for every case.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "testing/pluginhost/control_env.h"
#include "testing/pluginhost/plugin_host.h"

namespace mw::testing::pluginhost {
namespace {

using FrameExports = ControlEnv;

constexpr const char* kUnknownName =
    "{\"msg\":\"\xE6\xB6\x88\xE6\x81\xAF\xE9\x94\x99\xE8\xAF\xAF\",\"ret\":-1}\n";

TEST_F(FrameExports, RequestsAndRepliesByteForByte) {
  const std::string unknown = std::string("1|") + kUnknownName;
  struct Case {
    const char* request;
    std::string reply;
  } cases[] = {
      {"1|Echo|{}", "1|Echo|{}"},
      {"1|Echo|a|b", "1|Echo|a|b"},  // the data keeps its "|"
      {"1|Echo", "1|Echo"},          // no data: no separator
      {"1|Echo|", "1|Echo"},
      {"x|Echo|B|C", "1|Echo|B|C"},  // a code that is no number is not looked at
      {"  -5|Echo|{}", "1|Echo|{}"},
      {"0|Echo|{}", "1|Echo|{}"},
      {"Echo", unknown},  // no "|": no name, no data
      {"7", unknown},
      {"1||{}", unknown},      // an empty name drops its separator
      {"1|Nul|", "1|Nul|ab"},  // cut at the NUL
      {"1|Throw|{}", R"(1|Throw|{"ret":-1,"msg":"unknown error!"})"},
      {"1|Reply|", "1|Reply|{\"a\":1,\"b\":\"\xD6\xD0\",\"c\":{\"y\":true,\"z\":\"x\"}}\n"},
  };
  for (const auto& c : cases) {
    PluginHost host(MW_FRAME_TEST_PLUGIN);
    ASSERT_TRUE(host.ok()) << host.error();
    auto r = host.Handle(c.request);
    EXPECT_EQ(r.rc, 0) << c.request;
    ASSERT_TRUE(r.text) << c.request;
    EXPECT_EQ(*r.text, c.reply) << c.request;
  }
}

TEST_F(FrameExports, NullAddressesAndTheExportsWithoutEffect) {
  PluginHost host(MW_FRAME_TEST_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  char* reply = reinterpret_cast<char*>(&host);  // must be overwritten
  EXPECT_EQ(host.HandleRaw(nullptr, &reply), 1);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(host.HandleRaw("1|Echo|{}", nullptr), 1);
  host.FreeMemory(nullptr);

  EXPECT_EQ(host.Initialize(nullptr), 0);
  HostCallbackInfo none{nullptr, "ctx"};
  EXPECT_EQ(host.Initialize(&none), 0);
  EXPECT_EQ(host.CreateObject(), nullptr);
  EXPECT_EQ(host.DestroyObject(), nullptr);
  host.Finalize();
  auto r = host.Handle("1|Echo|{}");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "1|Echo|{}");
}

TEST_F(FrameExports, TheP11PluginsAnswersBeforeItsMethods) {
  PluginHost host(MW_P11_PLUGIN);
  ASSERT_TRUE(host.ok()) << host.error();
  EXPECT_EQ(host.Handle("1|getdevicecount|{}").text,
            std::string("1|getdevicecount|") + kUnknownName);
  EXPECT_EQ(host.Handle("1|GetDevice|[1]").text,
            R"(1|GetDevice|{"ret":-1,"msg":"unknown error!"})");
  auto bad = host.Handle("1|NoSuchMethod|{x");
  ASSERT_TRUE(bad.text);
  EXPECT_EQ(bad.text->rfind("1|NoSuchMethod|{\"msg\":\"* Line 1, Column 2\\n", 0), 0u) << *bad.text;
}

// Any export beyond the six could bind a host's own symbols to the plug-in's.
TEST(PluginExports, OnlyTheSixKlwsFunctions) {
  const std::set<std::string> six = {"KLWSCreateObject", "KLWSDestroyObject", "KLWSFinalize",
                                     "KLWSFreeMemory",   "KLWSHandleMsg",     "KLWSInitialize"};
  for (const char* path : {MW_P11_PLUGIN, MW_FRAME_TEST_PLUGIN}) {
    std::string cmd = std::string("nm -D --defined-only ") + path;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_TRUE(p);
    std::set<std::string> found;
    char line[1024];
    while (std::fgets(line, sizeof line, p.get())) {
      std::string l(line);
      l.erase(l.find_last_not_of("\n") + 1);
      found.insert(l.substr(l.rfind(' ') + 1));
    }
    EXPECT_EQ(found, six) << path;
  }
}

}  // namespace
}  // namespace mw::testing::pluginhost
