#include <gtest/gtest.h>

#include "mwservice/ws/handler/http/http_handlers.h"

namespace mw::ws::handler::http {
namespace {

TEST(Range, HeaderFormsAndTheirSpanInAFile) {
  struct Case {
    std::string header;
    int64_t size;
    int64_t first, last;  // -1: no span in the file
  } cases[] = {
      {"bytes=0-99", 50, 0, 49},
      {"bytes=10-19", 50, 10, 19},
      {"bytes=5-5", 50, 5, 5},
      {"bytes=0-", 50, 0, 49},
      {"bytes=49-", 50, 49, 49},
      {"bytes=-5", 50, 45, 49},
      {"bytes=-80", 50, 0, 49},
      {"bytes=50-", 50, -1, -1},
      {"bytes=50-60", 50, -1, -1},
      {"bytes=-0", 50, -1, -1},
      {"bytes=0-", 0, -1, -1},
      {"bytes=-1", 0, -1, -1},
      {"bytes=0-9223372036854775806", 8, 0, 7},
  };
  for (const auto& c : cases) {
    auto r = GetRange(c.header);
    ASSERT_TRUE(r) << c.header << ": " << r.error().message;
    auto span = ResolveRange(*r, c.size);
    if (c.first < 0) {
      EXPECT_FALSE(span) << c.header;
      continue;
    }
    ASSERT_TRUE(span) << c.header;
    EXPECT_EQ(span->first, c.first) << c.header;
    EXPECT_EQ(span->second, c.last) << c.header;
  }
}

TEST(Range, RefusedHeaders) {
  struct Case {
    std::string header;
    std::string text;  // the start of the error
  } cases[] = {
      {"bytes=9-3", "分片的起始位置大于或等于结束位置"},
      {"bytes=a-3", "错误的分片range格式:"},
      {"bytes=1-x", "错误的分片range格式:"},
      {"bytes=99999999999999999999-", "错误的分片range格式:"},
      {"bytes=0-1,3-4", "错误的分片range格式"},
      {"bytes=1-2-3", "错误的分片range格式"},
      {"bytes=-", "错误的分片range格式"},
      {"bytes=--5", "错误的分片range格式"},
      {"Bytes=0-1", "错误的分片range格式"},
      {"bytes 0-1", "错误的分片range格式"},
      {"bytes=0=1", "错误的分片range格式"},
  };
  for (const auto& c : cases) {
    auto r = GetRange(c.header);
    ASSERT_FALSE(r) << c.header;
    EXPECT_EQ(r.error().message.rfind(c.text, 0), 0u) << c.header << ": " << r.error().message;
  }
}

TEST(Query, ValuesAreDecoded) {
  ws::HttpRequest req;
  req.query = "a=1&file=%2Ftmp%2Fa+b%20c.pdf&file=second&bad=%zz&empty=";
  EXPECT_EQ(req.QueryValue("file"), "/tmp/a b c.pdf");
  EXPECT_EQ(req.QueryValue("bad"), "%zz");
  EXPECT_EQ(req.QueryValue("empty"), "");
  EXPECT_EQ(req.QueryValue("none"), "");
}

}  // namespace
}  // namespace mw::ws::handler::http
