#include <gtest/gtest.h>

#include "mwservice/ws/handler/http/http_handlers.h"

namespace mw::ws::handler::http {
namespace {

TEST(ViewCaller, RefererStandsForAMissingOrigin) {
  const std::optional<std::vector<std::string>> listed =
      std::vector<std::string>{"http://page.example", "https://app.example:8443"};
  struct Case {
    std::string origin, referer, fetchSite;
    bool allowed;
  } cases[] = {
      // Origin decides whenever a browser sends one.
      {"http://page.example", "", "cross-site", true},
      {"http://evil.example", "", "cross-site", false},
      {"http://evil.example", "http://page.example/", "cross-site", false},
      {"http://page.example", "http://evil.example/", "cross-site", true},
      {"null", "", "cross-site", false},
      // No Origin (<img>, <script>): the Referer's origin, whatever path and query it has.
      {"", "http://page.example/", "cross-site", true},
      {"", "http://page.example", "cross-site", true},
      {"", "http://page.example/a/b.html?x=1&y=http://evil.example#top", "cross-site", true},
      {"", "https://app.example:8443/login", "same-site", true},
      {"", "https://app.example/login", "same-site", false},
      {"", "http://evil.example/?from=http://page.example", "cross-site", false},
      {"", "http://page.example.evil.example/", "cross-site", false},
      {"", "http://evil.example/http://page.example", "cross-site", false},
      // Malformed ones refuse even where Sec-Fetch-Site would not.
      {"", "http://page.example@evil.example/", "", false},
      {"", "page.example/", "", false},
      {"", "://page.example/", "", false},
      {"", "http:///etc/passwd", "", false},
      {"", "http://page.example:/", "", false},
      {"", "http://page.example:8x/", "", false},
      {"", "http://page.example /", "", false},
      {"", "http://page.example\\@evil.example/", "", false},
      {"", "null", "", false},
      // Neither: a page's request says so with Sec-Fetch-Site; others are no browser page.
      {"", "", "cross-site", false},
      {"", "", "same-site", false},
      {"", "", "same-origin", false},
      {"", "", "none", true},
      {"", "", "", true},
  };
  for (const auto& c : cases) {
    auto v = JudgeViewCaller(listed, c.origin, c.referer, c.fetchSite);
    EXPECT_EQ(v.allowed, c.allowed)
        << "origin=" << c.origin << " referer=" << c.referer << " site=" << c.fetchSite;
    EXPECT_EQ(v.why.empty(), c.allowed) << v.why;
  }
}

TEST(ViewCaller, WithoutAListOrWithAStarEveryCallerIsServed) {
  const std::optional<std::vector<std::string>> star = std::vector<std::string>{"*"};
  for (const auto& allowed : {std::optional<std::vector<std::string>>(), star}) {
    EXPECT_TRUE(JudgeViewCaller(allowed, "http://evil.example", "", "cross-site").allowed);
    EXPECT_TRUE(JudgeViewCaller(allowed, "", "not a url", "cross-site").allowed);
    EXPECT_TRUE(JudgeViewCaller(allowed, "", "", "cross-site").allowed);
  }
  // An empty list serves no page at all, but still callers that are none.
  const std::optional<std::vector<std::string>> none = std::vector<std::string>{};
  EXPECT_FALSE(JudgeViewCaller(none, "", "http://page.example/", "cross-site").allowed);
  EXPECT_TRUE(JudgeViewCaller(none, "", "", "").allowed);
}

}  // namespace
}  // namespace mw::ws::handler::http
