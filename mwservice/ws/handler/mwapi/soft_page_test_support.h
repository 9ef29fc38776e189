#pragma once
// For tests of the mw crypto methods: soft keys, the mw service with a page on it, and a
// folder of the test's own as the user's temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/content_test_support.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::mwapi::softpage {

inline std::string B64(std::string_view bytes) { return common::Base64Encode(bytes); }
inline std::string Unb64(const std::string& text) {
  auto r = common::Base64Decode(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : std::string();
}
inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class SoftPageTest : public middleware::testing::ContentTest {
 protected:
  using Value = json::Value;

  // Once the keys are loaded: the folder, the service and the page.
  void StartPage(const std::string& folder) {
    tmp_ = std::filesystem::path(middleware::testing::Root()) / folder;
    std::filesystem::create_directories(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_.string());
    svc_.emplace();
    page_ = svc_->Connect();
    ASSERT_TRUE(page_);
  }
  void TearDown() override {
    page_.reset();
    svc_.reset();
    tmpdir_.reset();
    ContentTest::TearDown();
  }

  std::string CallText(std::string_view method, const Value& param,
                       mw::testing::wsclient::MwPage* page = nullptr) {
    auto r = (page ? page : page_.get())->Call(method, param.dump());
    EXPECT_TRUE(r) << method << ": " << r.error().message;
    return r ? *r : "";
  }
  Value Call(std::string_view method, const Value& param,
             mw::testing::wsclient::MwPage* page = nullptr) {
    return Value::parse(CallText(method, param, page), nullptr, false);
  }
  std::string File(const std::string& name, std::string_view content) {
    auto p = (tmp_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files of the temporary folder that calls made ("tempfile-...").
  size_t TempFiles() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      n += e.path().filename().string().rfind("tempfile-", 0) == 0 ? 1 : 0;
    }
    return n;
  }

  std::filesystem::path tmp_;
  std::optional<mw::testing::support::ScopedEnv> tmpdir_;
  std::optional<mw::ws::handler::mwapi::testing::MwTestService> svc_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

}  // namespace mw::ws::handler::mwapi::softpage
