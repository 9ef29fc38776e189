#pragma once
// Test support: a stand-in dialog host, a shell script that notes its arguments and the
// files' modes, keeps a copy of the request and answers as the test says, with the
// temporary folder pointed at a folder of the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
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
  bool TmpEmpty() { return fs::is_empty(tmp_); }

  fs::path root_, tmp_;
  std::string oldTmp_;
};

}  // namespace mw::common::ui::qt
