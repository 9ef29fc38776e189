#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/cancel_signal.h"
#include "mwservice/pmr1/enroll/enroll.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "testing/pmr1enroll/fake_picture.h"
#include "testing/support/log_capture.h"
#include "testing/support/test_env.h"

namespace mw::pmr1::enroll {
namespace {

// The test enrolment program as pmr1Enroll beside the case's program, its folder, and a
// runtime folder of the case's own that holds the private folder of the response files.
class EnrollProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = mw::testing::support::MakeTestDir("pmr1svc");
    bin_ = root_ + "/bin";
    fake_ = root_ + "/fake";
    ASSERT_TRUE(platform::MakeFolders(bin_, 0755));
    ASSERT_TRUE(platform::MakeFolders(fake_, 0755));
    ASSERT_TRUE(platform::MakeFolders(root_ + "/run", 0700));
    ASSERT_EQ(::symlink(MW_TEST_PMR1ENROLL, (bin_ + "/pmr1Enroll").c_str()), 0);
    platform::SetExecutablePathForTesting(bin_ + "/mwservice");
    runtime_.emplace("XDG_RUNTIME_DIR", root_ + "/run");
    fakeDir_.emplace("MW_TEST_PMR1ENROLL_DIR", fake_);
  }
  void TearDown() override { platform::SetExecutablePathForTesting(""); }

  void Scenario(const std::string& word) {
    std::ofstream(fake_ + "/scenario", std::ios::trunc) << word;
  }
  // The program's runs so far: its arguments joined by "|", and the response file's mode.
  std::vector<std::string> Runs() const {
    std::ifstream in(fake_ + "/calls.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string ResponseFolder() const { return root_ + "/run/zavro-pmr1"; }
  // The files in the private folder.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(ResponseFolder().c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
    return names;
  }
  // The run's arguments up to the response file, and whether that file was a fresh name of
  // the private folder with mode 0600 when the program ran.
  std::tuple<std::string, bool> Split(const std::string& run) const {
    const std::string marker = "|-resp|" + ResponseFolder() + "/";
    const size_t at = run.find(marker);
    if (at == std::string::npos) return {run, false};
    static const std::regex kRest(R"(pmr1-enroll-\d+\.json mode=0600)");
    return {run.substr(0, at), std::regex_match(run.substr(at + marker.size()), kRest)};
  }

  testing::support::LogCapture log_;
  std::string root_, bin_, fake_;
  std::optional<mw::testing::support::ScopedEnv> runtime_, fakeDir_;
};

TEST_F(EnrollProgramTest, EightArgumentsInOrderAndThePictureBack) {
  auto image = EnrollImpClientService().Enroll(3, 100);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, testing::pmr1enroll::kPictureB64);
  auto info = EnrollImpClientService().EnrollImageInfo(-1, 0);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(std::string(info->image.begin(), info->image.end()),
            *common::Base64Decode(testing::pmr1enroll::kPictureB64));
  EXPECT_EQ(std::tuple(info->width, info->height, info->dpi),
            std::tuple(testing::pmr1enroll::kPictureWidth, testing::pmr1enroll::kPictureHeight,
                       testing::pmr1enroll::kPictureDpi));

  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Split(runs[0]), std::tuple("-fun|enroll|-signType|3|-zoomSize|100", true)) << runs[0];
  EXPECT_EQ(Split(runs[1]), std::tuple("-fun|enrollImageInfo|-signType|-1|-zoomSize|0", true))
      << runs[1];
  EXPECT_TRUE(FilesLeft().empty());
  // The program's output and error lines go to the log.
  EXPECT_TRUE(log_.Contains("pmr1Enroll enroll good")) << log_.Text();
  EXPECT_TRUE(log_.Contains("pmr1Enroll pad ready"));
}

TEST_F(EnrollProgramTest, FailuresLeaveNoResponseFile) {
  struct Case {
    const char* scenario;
    bool imageInfo;
    std::string error;
  };
  const Case cases[] = {
      {"ret5", false, "签名板未连接"},  // the picture beside it is not looked at
      {"ret5", true, "签名板未连接"},
      {"none", false, "exit status 2"},  // and the empty file is not read
      {"none", true, "exit status 2"},
      {"malformed", false, "syntax error"},
      {"malformed", true, "syntax error"},
      {"empty", true, "未获取到签字图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.imageInfo ? " image info" : " enroll"));
    Scenario(c.scenario);
    const Error err = c.imageInfo ? EnrollImpClientService().EnrollImageInfo(3, 100).error()
                                  : EnrollImpClientService().Enroll(3, 100).error();
    if (std::string(c.scenario) == "malformed") {
      EXPECT_NE(err.message.find(c.error), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.message, c.error);
    }
    EXPECT_TRUE(FilesLeft().empty());
  }
  Scenario("empty");
  EXPECT_EQ(EnrollImpClientService().Enroll(3, 100), "");
  EXPECT_EQ(Runs().size(), std::size(cases) + 1);
}

TEST_F(EnrollProgramTest, AMissingProgramIsTheStartersError) {
  ASSERT_EQ(::unlink((bin_ + "/pmr1Enroll").c_str()), 0);
  auto image = EnrollImpClientService().Enroll(3, 100);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().message.find(bin_ + "/pmr1Enroll"), std::string::npos) << image.error();
  EXPECT_TRUE(FilesLeft().empty());
}

// There is no time limit, but the page that asked going away ends the program.
TEST_F(EnrollProgramTest, ThePageGoingEndsTheProgram) {
  Scenario("hang");
  auto page = std::make_shared<common::CancelSignal>();
  std::optional<Result<std::string>> answer;
  const auto start = std::chrono::steady_clock::now();
  std::thread call([&] {
    common::ScopedCancel scope(page);
    answer = EnrollImpClientService().Enroll(3, 100);
  });
  for (int i = 0; i < 1000 && Runs().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Runs().size(), 1u);
  page->Cancel();
  call.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error().message, common::kCancelled);
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(EnrollProgramTest, OnlyTheTwoTypesAsWritten) {
  for (const char* type : {"Service", "COM", "", "service "}) {
    SCOPED_TRACE(type);
    Client client(type);
    EXPECT_EQ(client.Enroll(3, 100).error().message, "不支持的PMR服务类型");
    EXPECT_EQ(client.EnrollImageInfo(3, 100).error().message, "不支持的PMR服务类型");
  }
  EXPECT_TRUE(Runs().empty());

  // The factory start-up installs hands out the client of the type asked for.
  InstallEnrollClients();
  auto client = NewEnrollClient("service");
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->Enroll(3, 100), testing::pmr1enroll::kPictureB64);
  EXPECT_EQ((*NewEnrollClient("Com"))->Enroll(3, 100).error().message, "不支持的PMR服务类型");
  SetEnrollClientFactory(nullptr);
  EXPECT_EQ(Runs().size(), 1u);
}

}  // namespace
}  // namespace mw::pmr1::enroll
