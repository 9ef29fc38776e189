#pragma once
// The P11 plug-in's requests through a host, over the test control, as tables: each case
// gives the request, the control's script, the exact reply and the calls the control must
// and must not have seen.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/pluginhost/control_env.h"
#include "testing/pluginhost/plugin_host.h"

namespace mw::testing::pluginhost {

inline constexpr const char* kUnknownError = R"({"ret":-1,"msg":"unknown error!"})";

class P11Methods : public ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    Register();
    p11control::ResetControl(MW_TEST_P11CONTROL);
  }

  // The reply JSON of one request ("Name|data"), the frame's "1|Name|" taken off.
  std::string Call(PluginHost& host, const std::string& request) {
    auto r = host.Handle(("1|" + request).c_str());
    EXPECT_EQ(r.rc, 0) << request;
    const std::string text = r.text.value_or("(null)");
    const std::string head = "1|" + request.substr(0, request.find('|')) + "|";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    return text.substr(std::min(head.size(), text.size()));
  }

  struct Case {
    std::string request;
    std::string script;
    std::string reply;
    std::vector<std::string> calls;           // in this order, among others
    std::vector<std::string> notCalled = {};  // operations or calls no line may name
  };

  // Each case on a plug-in of its own.
  void Run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      Script(c.script);
      p11control::ResetControl(MW_TEST_P11CONTROL);
      PluginHost host(MW_P11_PLUGIN);
      ASSERT_TRUE(host.ok()) << host.error();
      EXPECT_EQ(Call(host, c.request), c.reply) << c.request;
      const std::string log = p11control::CallLog(MW_TEST_P11CONTROL);
      EXPECT_EQ(p11control::MissingCall(log, c.calls), "") << c.request << "\n" << log;
      for (const auto& op : c.notCalled) {
        // An operation by its name, or one call exactly as the log writes it.
        const bool whole = op.find('(') != std::string::npos;
        EXPECT_EQ(("\n" + log).find(whole ? "\n" + op + "\n" : "." + op + "("), std::string::npos)
            << c.request << ": " << op;
      }
    }
  }
};

}  // namespace mw::testing::pluginhost
