#include "platform/folders.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Paths, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"/opt/zavro/bin/mwservice", "/opt/zavro/bin/mwservice", "/opt/zavro/bin", "mwservice"},
      {"/opt//zavro/./bin/../bin/x", "/opt/zavro/bin/x", "/opt/zavro/bin", "x"},
      {"/a/../..", "/", "/a/..", ".."},
      {"rel/../../x", "../x", "rel/../..", "x"},
      {"", ".", ".", ""},
      {"/", "/", "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(DirName("/opt/zavro/bin/mwservice"), "/opt/zavro/bin");
  EXPECT_EQ(DirName("file"), ".");
  // Two levels above the executable's folder.
  EXPECT_EQ(DirName(JoinPath("/opt/zavro/bin/mwservice", "../..")), "/opt");
  EXPECT_EQ(DirName(JoinPath("/mwservice", "../..")), "/");
}

}  // namespace
}  // namespace platform
