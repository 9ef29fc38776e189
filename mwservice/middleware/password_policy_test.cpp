#include "mwservice/middleware/password_policy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mwservice/middleware/env_test_support.h"

namespace mw::middleware {
namespace {

class PasswordPolicyTest : public ::testing::Test {
 protected:
  middleware::testing::FreshEnv env_;
};

std::string Message(const Status& s) { return s ? std::string() : s.error().message; }

TEST_F(PasswordPolicyTest, LimitsFollowTheInstalledRules) {
  EXPECT_EQ(GetPasswordPolicyManager(), nullptr);
  auto l = GetPinLengthLimits();
  EXPECT_EQ(l.Min, 6);
  EXPECT_EQ(l.Max, 8);

  SetPasswordPolicyManager(PasswordPolicy{.Rule = PasswordRule{.MinLength = 4}});
  l = GetPinLengthLimits();
  EXPECT_EQ(l.Min, 4);
  EXPECT_EQ(l.Max, 8);

  // A rule without lengths leaves the limits an earlier policy set.
  SetPasswordPolicyManager(PasswordPolicy{.Rule = PasswordRule{}});
  l = GetPinLengthLimits();
  EXPECT_EQ(l.Min, 4);
  EXPECT_EQ(l.Max, 8);

  SetPasswordPolicyManager(std::nullopt);
  l = GetPinLengthLimits();
  EXPECT_EQ(l.Min, 6);
  EXPECT_EQ(l.Max, 8);
}

TEST_F(PasswordPolicyTest, APolicyWithoutRuleGetsTheLimitsAsItsRule) {
  SetPasswordPolicyManager(PasswordPolicy{.NewNotEqualOld = true});
  auto m = GetPasswordPolicyManager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(json::ToJson(m->Policy()),
            R"({"mustChangeDefault":false,"newNotEqualOld":true,"rule":{"rule":0,"minLength":6,)"
            R"("maxLength":8,"regexp":"","errorMessage":"","descriptions":[]}})");
  EXPECT_EQ(Message(m->CheckNewPassword("123456", "123456789")), "新密码不能超过8位");
  EXPECT_EQ(Message(m->CheckNewPassword("123456", "12345")), "新密码至少为6位");
  EXPECT_EQ(Message(m->CheckNewPassword("123456", "1234567")), "");
}

TEST_F(PasswordPolicyTest, ConfiguredPolicyReadsFromJson) {
  PasswordPolicy p;
  ASSERT_TRUE(json::Unmarshal(R"({"MustChangeDefault":true,"rule":{"rule":3,"minLength":8,)"
                              R"("regexp":"^\\d","descriptions":["a","b"]}})",
                              p));
  EXPECT_TRUE(p.MustChangeDefault);
  ASSERT_TRUE(p.Rule);
  EXPECT_EQ(p.Rule->Rule, 3);
  EXPECT_EQ(p.Rule->MinLength, 8);
  EXPECT_EQ(p.Rule->Regexp, "^\\d");
  EXPECT_EQ(p.Rule->Descriptions.size(), 2u);
}

struct RuleCase {
  const char* what;
  PasswordRule rule;
  std::string pin;
  std::string message;  // empty: the PIN passes
};

TEST_F(PasswordPolicyTest, RuleTable) {
  const std::string zhong = "中";  // three bytes, each counted as a special byte
  const RuleCase cases[] = {
      {"rule 0 takes anything", {.Rule = 0}, "!!", ""},
      {"minimum length", {.MinLength = 6}, "12345", "新密码至少为6位"},
      {"maximum length", {.MaxLength = 8}, "123456789", "新密码不能超过8位"},
      {"length before character rule", {.Rule = 1, .MinLength = 6}, "ab", "新密码至少为6位"},
      {"two Chinese characters are six bytes", {.MinLength = 6, .MaxLength = 6}, "中文", ""},
      {"rule 1 digits", {.Rule = 1}, "123456", ""},
      {"rule 1 letter", {.Rule = 1}, "12345a", "新密码仅能包含0-9数字"},
      {"rule 2 digits and letters", {.Rule = 2}, "abc123", ""},
      {"rule 2 non-ASCII", {.Rule = 2}, "abc123" + zhong, "新密码仅能包含数字和字母"},
      {"rule 3 digits only", {.Rule = 3}, "123456", "新密码必须包含数字和字母"},
      {"rule 3 punctuation", {.Rule = 3}, "abc12.", "新密码仅能包含数字和字母"},
      {"rule 3 both", {.Rule = 3}, "abc123", ""},
      {"rule 4 Chinese counts as special", {.Rule = 4}, "abc123" + zhong, ""},
      {"rule 4 no special", {.Rule = 4}, "abc123", "新密码必须包含数字、字母和特殊字符"},
      {"rule 5 all three", {.Rule = 5}, "Abc123", ""},
      {"rule 5 no upper", {.Rule = 5}, "abc123", "新密码必须包含数字、大写字母和小写字母"},
      {"rule 5 special", {.Rule = 5}, "Abc12#", "新密码仅能包含数字和大小写字母"},
      {"rule 6 all four", {.Rule = 6}, "Abc12#", ""},
      {"rule 6 no lower",
       {.Rule = 6},
       "ABC12#",
       "新密码必须包含数字、小写字母、大写字母和特殊字符"},
      {"unknown rule", {.Rule = 7}, "abc", "不支持的密码规则:7"},
      {"look-ahead passes", {.Regexp = R"(^(?=.*\d)(?=.*[a-z]).{6,}$)"}, "abc123", ""},
      {"look-ahead fails",
       {.Regexp = R"(^(?=.*\d)(?=.*[a-z]).{6,}$)"},
       "abcdef",
       "新密码为简单密码，不满足密码安全要求，请更换其它密码"},
      {"negative look-ahead on repeats", {.Regexp = R"(^(?!.*(.)\1\1))"}, "ab1234", ""},
      {"negative look-ahead rejects repeats",
       {.Regexp = R"(^(?!.*(.)\1\1))", .ErrorMessage = "%s不能有连续三个相同字符"},
       "aaa123",
       "新密码不能有连续三个相同字符"},
      {"look-behind passes", {.Regexp = R"((?<=[a-z])\d)"}, "abc123", ""},
      {"look-behind fails", {.Regexp = R"((?<=[a-z])\d)", .ErrorMessage = "x"}, "123abc", "x"},
      {"match anywhere unless anchored", {.Regexp = R"(\d{3})"}, "ab123cd", ""},
      {"a dot is one character", {.Regexp = "^.{2}$"}, "中文", ""},
      {"message without %s is literal",
       {.Regexp = "^x", .ErrorMessage = "100% 不安全 %d"},
       "abc",
       "100% 不安全 %d"},
      {"message is no format", {.Regexp = "^x", .ErrorMessage = "%s%n%x%s"}, "abc", "新密码%n%x%s"},
      {"bad pattern", {.Regexp = "(abc"}, "abc", "密码正则规则错误：missing closing parenthesis"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message(PasswordPolicyManager::checkPasswordRule(c.pin, c.rule, "新密码")), c.message)
        << c.what;
  }
  EXPECT_EQ(Message(PasswordPolicyManager::checkPasswordRule("x", std::nullopt, "新密码")), "");
}

TEST_F(PasswordPolicyTest, APageRuleCannotBacktrackWithoutBound) {
  const auto start = std::chrono::steady_clock::now();
  auto s = PasswordPolicyManager::checkPasswordRule(std::string(40, 'a') + "!",
                                                    PasswordRule{.Regexp = "^(a+)+$"}, "新密码");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.rfind("密码正则规则错误：", 0), 0u) << s.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PasswordPolicyTest, NewPinEqualToOldFailsBeforeTheRule) {
  PasswordPolicyManager m(PasswordPolicy{.NewNotEqualOld = true, .Rule = PasswordRule{.Rule = 3}});
  EXPECT_EQ(Message(m.CheckNewPassword("111111", "111111")), "新密码不能和旧密码相同");
  EXPECT_EQ(Message(m.CheckNewPassword("111112", "111111")), "新密码必须包含数字和字母");
  PasswordPolicyManager lax(PasswordPolicy{});
  EXPECT_EQ(Message(lax.CheckNewPassword("111111", "111111")), "");
}

TEST_F(PasswordPolicyTest, CurrentPinMessages) {
  const std::string defaultMsg =
      "您使用的密码为默认密码，建议您通过\"Lumvet->我的证书->修改密码\"页面先修改密码，然后重试";
  const std::string simpleMsg =
      "您使用的密码过于简单，建议您通过\"Lumvet->我的证书->修改密码\"页面先修改密码，然后重试";
  int probes = 0;
  auto isDefault = [&](Result<bool> answer) {
    return [&probes, answer] {
      ++probes;
      return answer;
    };
  };
  PasswordPolicyManager strict(PasswordPolicy{
      .MustChangeDefault = true,
      .Rule = PasswordRule{.Rule = 3, .Regexp = "^x", .ErrorMessage = "%s自己的话"}});
  EXPECT_EQ(Message(strict.CheckCurrentPassword(isDefault(true), "abc123")), defaultMsg);
  // The page's own message never replaces the fixed one.
  EXPECT_EQ(Message(strict.CheckCurrentPassword(isDefault(false), "abc123")), simpleMsg);
  EXPECT_EQ(Message(strict.CheckCurrentPassword(isDefault(false), "xbc123")), "");
  // A key that cannot tell skips the default test.
  EXPECT_EQ(Message(strict.CheckCurrentPassword(isDefault(Fail("no pin info")), "xbc123")), "");
  EXPECT_EQ(probes, 4);

  PasswordPolicyManager lax(PasswordPolicy{.Rule = PasswordRule{}});
  EXPECT_EQ(Message(lax.CheckCurrentPassword(isDefault(true), "123456")), "");
  EXPECT_EQ(probes, 4);
}

TEST_F(PasswordPolicyTest, DefaultChangePasswordAttr) {
  EXPECT_EQ(GetDefaultChangePasswordAttr(), (ChangePasswordAttr{.MaxPinLen = 8, .MinPinLen = 6}));

  SetPasswordPolicyManager(PasswordPolicy{
      .NewNotEqualOld = true,
      .Rule = PasswordRule{.Rule = 5, .MaxLength = 12, .Regexp = "r", .ErrorMessage = "e"}});
  EXPECT_EQ(GetDefaultChangePasswordAttr(), (ChangePasswordAttr{.NewNotEqualOld = true,
                                                                .Rule = 5,
                                                                .MaxPinLen = 12,
                                                                .MinPinLen = 6,
                                                                .Regexp = "r",
                                                                .ErrorMessage = "e"}));
}

TEST_F(PasswordPolicyTest, AHandedOutManagerKeepsItsPolicy) {
  SetPasswordPolicyManager(PasswordPolicy{.Rule = PasswordRule{.Rule = 1}});
  auto held = GetPasswordPolicyManager();
  SetPasswordPolicyManager(PasswordPolicy{.Rule = PasswordRule{.Rule = 2}});
  EXPECT_EQ(Message(held->CheckNewPassword("", "abc123")), "新密码仅能包含0-9数字");
  EXPECT_EQ(Message(GetPasswordPolicyManager()->CheckNewPassword("", "abc123")), "");
}

}  // namespace
}  // namespace mw::middleware
