#pragma once
// Test support: stand-in dialog hosts with the private dialog folder in a folder of the test.
// Host() makes a shell script that notes its arguments and the files' modes, keeps a copy of
// the request and answers as the test says; Script() runs the fake dialog host program on a
// script (testing/fakedialoghost) and Records() reads back what each of its runs saw.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/ui/qt/run_ui.h"

namespace mw::common::ui::qt {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "runui-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    run_ = root_ / "run";
    fs::create_directories(run_);
    private_ = run_ / "zavro-mw";
    records_ = root_ / "records";
    oldRun_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
  }
  void TearDown() override {
    if (oldRun_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", oldRun_.c_str(), 1);
    }
    unsetenv("FAKE_DIALOG_HOST_SCRIPT");
    SetDialogHostPathForTesting("");
    fs::remove_all(root_);
  }

  // body runs with $1 the request and $2 the response path.
  void Host(const std::string& body) {
    fs::path host = root_ / "dialoghost";
    std::ofstream(host)
        << "#!/bin/sh\n"
        << "echo \"$1 $2 $(stat -c %a \"$1\") $(stat -c %a \"$2\" 2>/dev/null)\" >> "
        << (root_ / "args").string() << "\n"
        << "cp \"$1\" " << (root_ / "request").string() << "\n"
        << body << "\n";
    fs::permissions(host, fs::perms::owner_all);
    SetDialogHostPathForTesting(host.string());
  }
  std::vector<std::string> ArgLines() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(root_ / "args"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // The fake host answers by these answers (by request name, "*" for any); earlier records
  // are dropped.
  void Script(const json::Value& answers) {
    fs::remove_all(records_);
    fs::create_directories(records_);
    json::Value script = {{"record", records_.string()}, {"answers", answers}};
    std::ofstream(root_ / "script.json") << script.dump();
    setenv("FAKE_DIALOG_HOST_SCRIPT", (root_ / "script.json").c_str(), 1);
    SetDialogHostPathForTesting(FAKE_DIALOG_HOST);
  }
  // What the fake host's runs saw, in no particular order.
  std::vector<json::Value> Records() {
    std::vector<json::Value> out;
    if (!fs::exists(records_)) return out;
    for (const auto& e : fs::directory_iterator(records_)) {
      if (e.path().extension() != ".json") continue;
      out.push_back(json::Value::parse(Slurp(e.path()), nullptr, false));
    }
    return out;
  }

  // No dialog file is left in the private folder.
  bool TmpEmpty() { return !fs::exists(private_) || fs::is_empty(private_); }

  fs::path root_, run_, private_, records_;
  std::string oldRun_;
};

}  // namespace mw::common::ui::qt
