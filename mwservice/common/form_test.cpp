#include "mwservice/common/form.h"

#include <gtest/gtest.h>

namespace mw::common {
namespace {

TEST(Form, EscapesAsAQueryString) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"MII+/w==", "MII%2B%2Fw%3D%3D"},  // base64 as the servers receive it
      {"2026-12-15 08:00:00", "2026-12-15+08%3A00%3A00"},
      {"&=?#%", "%26%3D%3F%23%25"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(Form, KeysAscendAndEmptyValuesStay) {
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(EncodeForm({{"z", "1"}, {"a b", "x+y"}, {"B", ""}, {"a", "2"}}),
            "B=&a=2&a+b=x%2By&z=1");
}

}  // namespace
}  // namespace mw::common
