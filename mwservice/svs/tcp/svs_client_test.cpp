#include "mwservice/svs/tcp/svs_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/svs/tcp/request/request.h"
#include "mwservice/svs/tcp/response/response.h"
#include "platform/process.h"
#include "testing/support/test_env.h"
#include "testing/svs/fake_svs.h"

namespace mw::svs::tcp {
namespace {

using testing::svs::FakeSvs;
using testing::svs::Reply;
using testing::svs::Script;

Script Answer(std::string reply) { return Script{{std::move(reply)}, {}, false}; }

std::string Head(int id) {
  return "<msg><msg_head><msg_type>0</msg_type><msg_id>" + std::to_string(id) +
         "</msg_id><msg_sn>0</msg_sn><version>1</version></msg_head>";
}

const std::vector<uint8_t> kData = {'a', 'b', 'c'};

// 2024-03-05 01:02:03 UTC.
const common::provider::Time kAt = std::chrono::sys_days{std::chrono::year(2024) / 3 / 5} +
                                   std::chrono::hours(1) + std::chrono::minutes(2) +
                                   std::chrono::seconds(3);

TEST(SvsClient, EachRequestIsSentAsItsExactXml) {
  struct Case {
    const char* name;
    std::function<Status(const SvsClient&)> call;
    std::string want;
  } cases[] = {
      {"VerifyCert", [](const SvsClient& c) { return c.VerifyCert("Q0VSVA==", 1, 0); },
       Head(1000) + "<msg_body><b64_cert>Q0VSVA==</b64_cert><ocsp_flag>0</ocsp_flag>"
                    "<crl_flag>1</crl_flag></msg_body></msg>"},
      {"VerifyCert OCSP", [](const SvsClient& c) { return c.VerifyCert("", 0, 1); },
       Head(1000) + "<msg_body><b64_cert></b64_cert><ocsp_flag>1</ocsp_flag>"
                    "<crl_flag>0</crl_flag></msg_body></msg>"},
      // three bytes of data: their base64 has four characters
      {"VerifySign", [](const SvsClient& c) { return c.VerifySign(kData, "Q0VSVA==", "U0lH"); },
       Head(1001) + "<msg_body><sign_type>-1</sign_type><origin_data_len>4</origin_data_len>"
                    "<origin_data>YWJj</origin_data><b64_cert>Q0VSVA==</b64_cert>"
                    "<signed_data>U0lH</signed_data><sign_stytle>0</sign_stytle></msg_body></msg>"},
      {"VerifyCertSign",
       [](const SvsClient& c) { return c.VerifyCertSign(kData, "Q0VSVA==", "U0lH", 1); },
       Head(1002) + "<msg_body><sign_type>-1</sign_type><origin_data_len>4</origin_data_len>"
                    "<origin_data>YWJj</origin_data><b64_cert>Q0VSVA==</b64_cert>"
                    "<signed_data>U0lH</signed_data><sign_stytle>0</sign_stytle>"
                    "<crl_flag>1</crl_flag></msg_body></msg>"},
      // a time in UTC is written as the UTC clock reads it
      {"VerifyCertAtTime UTC",
       [](const SvsClient& c) {
         return c.VerifyCertAtTime("Q0VSVA==", common::der::Time::FromSystemTime(kAt, 0));
       },
       Head(9001) + "<msg_body><b64_cert>Q0VSVA==</b64_cert><time>2024-03-05 01:02:03</time>"
                    "</msg_body></msg>"},
      {"VerifyCertAtTime +08:00",
       [](const SvsClient& c) {
         return c.VerifyCertAtTime("Q0VSVA==", common::der::Time::FromSystemTime(kAt, 480));
       },
       Head(9001) + "<msg_body><b64_cert>Q0VSVA==</b64_cert><time>2024-03-05 09:02:03</time>"
                    "</msg_body></msg>"},
      // outside text is escaped, never markup
      {"escaped", [](const SvsClient& c) { return c.VerifyCert("<a>&", 0, 0); },
       Head(1000) + "<msg_body><b64_cert>&lt;a&gt;&amp;</b64_cert><ocsp_flag>0</ocsp_flag>"
                    "<crl_flag>0</crl_flag></msg_body></msg>"},
  };
  for (const Case& c : cases) {
    FakeSvs server(Answer(Reply(0, 0, "")));
    SvsClient client(server.Url());
    auto st = c.call(client);
    EXPECT_TRUE(st) << c.name << ": " << st.error();
    server.Stop();
    ASSERT_EQ(server.Received().size(), 1u) << c.name;
    EXPECT_EQ(server.Received()[0], c.want) << c.name;
  }
}

TEST(SvsClient, CertVerifierWritesTheMachinesClockReading) {
  FakeSvs server(Answer(Reply(0, 0, "")));
  CertVerifySvs verifier{SvsClient(server.Url())};
  auto st = [&] {
    mw::testing::support::ScopedTz zone("CST-8");
    return verifier.Verify("Q0VSVA==", kAt);
  }();
  EXPECT_TRUE(st) << st.error();
  server.Stop();
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_NE(server.Received()[0].find("<time>2024-03-05 09:02:03</time>"), std::string::npos)
      << server.Received()[0];
}

TEST(SvsClient, RepliesAndTheirFraming) {
  const std::string ok = Reply(0, 0, "");
  const std::string big = Reply(0, 0, std::string(kMaxReply, 'A'));
  struct Case {
    const char* name;
    Script script;
    std::string want;  // empty: success; else a part of the error text
  } cases[] = {
      {"success", Answer(ok), ""},
      {"msg_type 1 with an error number", Answer(Reply(1, 7, "")), ""},
      {"msg_type 2 without text", Answer(Reply(2, 5, "")), "签名验签服务器返回错误：5"},
      {"msg_type 2 with bad base64", Answer(Reply(2, 5, "%%")), "illegal base64"},
      {"GBK declaration", Answer(Reply(0, 0, "", R"(<?xml version="1.0" encoding="GBK"?>)")), ""},
      {"gb2312 declaration", Answer(Reply(2, 0, "", R"(<?xml version="1.0" encoding="gb2312"?>)")),
       "签名验签服务器返回错误：0"},
      {"UTF-8 declaration", Answer(Reply(0, 0, "", R"(<?xml version="1.0" encoding="utf-8"?>)")),
       ""},
      {"GBK declaration with a blank",
       Answer(Reply(0, 0, "", R"(<?xml version="1.0" encoding="GBK" ?>)")), "XML"},
      {"other encoding", Answer(Reply(0, 0, "", R"(<?xml version='1.0' encoding='Big5'?>)")),
       "XML"},
      {"three segments with pauses",
       Script{{ok.substr(0, 20), ok.substr(20, 50), ok.substr(70)},
              std::chrono::milliseconds(150),
              false},
       ""},
      // the marker in capitals ends the reply; the XML then does not match
      {"end marker in capitals", Answer("<MSG>" + Head(0).substr(5) + "</MSG>"), "XML"},
      {"closed before the end", Answer(ok.substr(0, ok.size() - 3)), "EOF"},
      {"more than the cap", Answer(big), "XML"},
      {"no msg_head", Answer("<msg><msg_body><error_no>0</error_no></msg_body></msg>"), "msg_head"},
      {"other root", Answer("<reply>" + Head(0).substr(5) + "</msg>"), "XML"},
      {"not a number", Answer("<msg><msg_head><msg_type>x</msg_type></msg_head></msg>"), "XML"},
      {"head without body", Answer(Head(0) + "</msg>"), ""},
  };
  for (const Case& c : cases) {
    FakeSvs server(c.script);
    SvsClient client(server.Url());
    auto st = client.VerifyCert("Q0VSVA==", 1, 0);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_NE(st.error().What().find(c.want), std::string::npos) << c.name << ": " << st.error();
    }
  }
}

TEST(SvsClient, GbkErrorTextReachesTheCallerAsUtf8) {
  const std::string text = "证书已吊销，请联系管理员";
  auto dir = std::filesystem::temp_directory_path() / ("mwsvs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "utf8.txt") << text;
  // The GBK bytes come from iconv, not from our own converter.
  platform::ProcessSpec spec;
  spec.program = "iconv";
  spec.argv = {"iconv", "-f", "UTF-8", "-t", "GBK", (dir / "utf8.txt").string()};
  std::string gbk;
  spec.stdoutSink.onData = [&](std::string_view s) {
    gbk.append(s);
    return true;
  };
  auto p = platform::Process::Start(spec);
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE((*p)->Wait(std::chrono::seconds(30)));
  std::filesystem::remove_all(dir);
  ASSERT_NE(gbk, text);

  FakeSvs server(
      Answer(Reply(2, 9, common::Base64Encode(gbk), R"(<?xml version="1.0" encoding="GBK"?>)")));
  auto st = SvsClient(server.Url()).VerifySign(kData, "Q0VSVA==", "U0lH");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), text);
}

TEST(SvsClient, SilentOrAbsentServerFails) {
  auto connect = common::HttpConnectTimeout();
  auto idle = common::HttpIdleTimeout();
  common::SetHttpTimeouts(std::chrono::seconds(1), std::chrono::seconds(1));
  FakeSvs silent(Script{{}, {}, true});
  auto start = std::chrono::steady_clock::now();
  auto st = SvsClient(silent.Url()).VerifyCert("Q0VSVA==", 1, 0);
  auto took = std::chrono::steady_clock::now() - start;
  common::SetHttpTimeouts(connect, idle);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("超时"), std::string::npos) << st.error();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, std::chrono::milliseconds(900));

  silent.Stop();
  // Nobody listens on port 1.
  auto refused = SvsClient("127.0.0.1:1").VerifyCert("Q0VSVA==", 1, 0);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().What().find("连接签名验签服务器失败"), std::string::npos)
      << refused.error();
  EXPECT_FALSE(SvsClient("no-port").VerifyCert("", 0, 0));
}

}  // namespace
}  // namespace mw::svs::tcp
