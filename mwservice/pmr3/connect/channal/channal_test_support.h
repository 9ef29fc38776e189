#pragma once
// Message objects and surroundings for the link's tests: a request of a JSON text and
// in-memory files, a response that takes its file sizes from the reply's JSON and records
// what the channel does with it, and the two transports set up against the fake terminal.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mwservice/pmr3/connect/channal/channal.h"
#include "platform/executable.h"
#include "testing/pmr3terminal/pmr3_terminal.h"
#include "testing/support/test_env.h"

namespace mw::pmr3::connect::channal::testing {

class TestRequest : public RequestMessage {
 public:
  explicit TestRequest(std::string json, std::vector<std::string> files = {})
      : json_(std::move(json)), files_(std::move(files)) {}
  Result<std::vector<std::shared_ptr<Source>>> GetAttachFiles() override {
    std::vector<std::shared_ptr<Source>> out;
    for (auto& f : files_) out.push_back(std::make_shared<BufferSource>(f));
    return out;
  }
  Result<std::string> GetContent() override { return json_; }

 private:
  std::string json_;
  std::vector<std::string> files_;
};

// Records the size of every piece written to it.
class PieceSink : public BufferSink {
 public:
  Status Write(std::span<const uint8_t> data) override {
    pieces.push_back(data.size());
    return BufferSink::Write(data);
  }
  std::vector<size_t> pieces;
};

// The reply's files are announced in "Files" (sizes) and their digests in "MD5s"; the
// digests are compared when "MD5s" is given. "ErrorCode" other than 0 is refused.
class TestResponse : public ResponseMessage {
 public:
  bool CompleteFile(int32_t index, const std::string& md5) override {
    md5s.push_back(md5);
    auto want = json.value("MD5s", nlohmann::json::array());
    return static_cast<size_t>(index) >= want.size() || want[index] == md5;
  }
  Result<AttachSinks> GetAttachFiles() override {
    ++getAttachFilesCalls;
    AttachSinks out;
    for (auto& s : json.value("Files", nlohmann::json::array())) {
      sinks.push_back(std::make_shared<PieceSink>());
      out.sizes.push_back(s.get<int64_t>());
      out.sinks.push_back(sinks.back());
    }
    return out;
  }
  Status SetContent(std::string_view text) override {
    ++setContentCalls;
    content = text;
    json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return Fail("bad reply json");
    if (json.value("ErrorCode", 0) != 0)
      return Fail("PMR返回错误，错误号为:" + json["ErrorCode"].dump());
    return {};
  }
  std::string File(size_t i) const { return i < sinks.size() ? sinks[i]->Data() : std::string(); }

  int setContentCalls = 0;
  int getAttachFilesCalls = 0;
  std::string content;
  nlohmann::json json;
  std::vector<std::string> md5s;
  std::vector<std::shared_ptr<PieceSink>> sinks;
};

inline std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xff);
  return s;
}

// A free loopback port at the time of asking.
int FreePort();

// A program folder in a temporary tree, the fake terminal and the fake adb installed below it
// as pmr3/adb/adb; the process's program path points there for the fixture's life.
class LinkRig {
 public:
  LinkRig();
  ~LinkRig();
  std::string dir;  // the tree
  std::string bin;  // the program's folder
  std::unique_ptr<mw::testing::pmr3terminal::Terminal> terminal;
  // The fake adb's log: one line a run, "<args>\tLD_LIBRARY_PATH=<value>" or "... unset".
  std::vector<std::string> AdbLog() const;

 private:
  std::unique_ptr<mw::testing::support::ScopedEnv> termEnv_, logEnv_;
};

}  // namespace mw::pmr3::connect::channal::testing
