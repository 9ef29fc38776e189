#include "mwservice/common/ui/qt/run_ui.h"
#include "mwservice/common/ui/qt/fake_host_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "testing/support/log_capture.h"

namespace mw::common::ui::qt {
namespace {

struct SelectRequest {
  std::string name = "SelectCert";
  std::string certNameList;
  MW_JSON(SelectRequest, MW_F(name), MW_F(certNameList))
};

struct SelectResponse {
  int32_t ret = 0;
  std::string message;
  int32_t select = 0;
  std::string password;
  MW_JSON(SelectResponse, MW_F(ret), MW_F(message), MW_F(select), MW_F(password))
};

using RunUiTest = FakeHostTest;

TEST_F(RunUiTest, RequestGoesOutIndentedAndTheAnswerComesBack) {
  Host(R"(printf '{"zzz":1,"select":1,"ret":0}' > "$2")");
  SelectResponse resp;
  ASSERT_TRUE(RunUi(SelectRequest{.certNameList = "A;B;C"}, resp));
  EXPECT_EQ(resp.select, 1);
  EXPECT_EQ(Slurp(root_ / "request"),
            "{\n  \"name\": \"SelectCert\",\n  \"certNameList\": \"A;B;C\"\n}");
  auto lines = ArgLines();
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream words(lines[0]);
  std::string req, respPath, reqMode, respMode;
  words >> req >> respPath >> reqMode >> respMode;
  EXPECT_EQ(fs::path(req).parent_path(), private_);
  EXPECT_EQ(fs::path(req).filename().string().rfind("mui-req-", 0), 0u);
  EXPECT_EQ(fs::path(respPath).filename().string().rfind("mui-resp-", 0), 0u);
  // The response will hold a PIN: only the user may read either file.
  EXPECT_EQ(reqMode, "600");
  EXPECT_EQ(respMode, "600");
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(RunUiTest, HostFailures) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"exit 3", "exit status 3"},
      {"exit 0", "EOF"},
      {R"(printf 'not json' > "$2")", ""},
      {R"(printf '{"select":"one"}' > "$2")", ""},
  };
  for (const auto& c : cases) {
    Host(c.body);
    SelectResponse resp;
    auto st = RunUi(SelectRequest{}, resp);
    ASSERT_FALSE(st) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().message, c.error);
    }
    EXPECT_TRUE(TmpEmpty()) << c.body;
  }

  SetDialogHostPathForTesting("");
  SelectResponse resp;
  EXPECT_FALSE(RunUi(SelectRequest{}, resp));
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(RunUiTest, TwoDialogsAtOnceUseFourFiles) {
  Host(R"(sleep 0.3; printf '{"select":0}' > "$2")");
  std::thread other([] {
    SelectResponse resp;
    EXPECT_TRUE(RunUi(SelectRequest{}, resp));
  });
  SelectResponse resp;
  EXPECT_TRUE(RunUi(SelectRequest{}, resp));
  other.join();
  auto lines = ArgLines();
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> files;
  for (const auto& l : lines) {
    std::istringstream words(l);
    std::string a, b;
    words >> a >> b;
    files.insert(a);
    files.insert(b);
  }
  EXPECT_EQ(files.size(), 4u);
}

TEST_F(RunUiTest, TheLoggedResponseHidesThePin) {
  testing::support::LogCapture log(/*debug=*/true);
  Host(R"(printf '{"ret":0,"password":"834271"}' > "$2")");
  SelectResponse resp;
  ASSERT_TRUE(RunUi(SelectRequest{}, resp));
  EXPECT_EQ(resp.password, "834271");
  std::string text = log.Text();
  EXPECT_NE(text.find("run response"), std::string::npos);
  EXPECT_EQ(text.find("834271"), std::string::npos);
}

TEST_F(RunUiTest, ALongLivedDialogAnswersIntoAFileItCreates) {
  Host(R"(sleep 0.2; printf '{"ret":0}' > "$2")");
  auto info = RunUiNoWait(R"({"name":"Notification"})");
  ASSERT_TRUE(info);
  EXPECT_FALSE(fs::exists(info->RespFile));
  EXPECT_TRUE(fs::exists(info->ReqFile));
  ASSERT_TRUE(info->Process->Wait());
  EXPECT_EQ(Slurp(info->RespFile), R"({"ret":0})");
  RemoveDialogFile(info->ReqFile);
  RemoveDialogFile(info->RespFile);
  EXPECT_TRUE(TmpEmpty());

  SetDialogHostPathForTesting(root_ / "missing");
  EXPECT_FALSE(RunUiNoWait(R"({"name":"Notification"})"));
  EXPECT_TRUE(TmpEmpty());
}

TEST(IndentJsonTest, TextsStayAsTheyAre) {
  EXPECT_EQ(IndentJson(R"({"name":"a:b,{c}\"d\\","n":1,"e":{},"l":[1,2]})"),
            "{\n  \"name\": \"a:b,{c}\\\"d\\\\\",\n  \"n\": 1,\n  \"e\": {},\n  \"l\": [\n    "
            "1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace mw::common::ui::qt
