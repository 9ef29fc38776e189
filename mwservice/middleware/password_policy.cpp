#include "mwservice/middleware/password_policy.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>

#include "mwservice/middleware/env.h"

namespace mw::middleware {

namespace {

constexpr std::string_view kPagePath = "\"Lumvet->我的证书->修改密码\"";

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(unsigned char c) { return IsUpper(c) || IsLower(c); }

struct Classes {
  bool digit = false, upper = false, lower = false, special = false;
  bool letter() const { return upper || lower; }
};

Classes ClassesOf(std::string_view pin) {
  Classes c;
  for (unsigned char b : pin) {
    if (IsDigit(b)) {
      c.digit = true;
    } else if (IsUpper(b)) {
      c.upper = true;
    } else if (IsLower(b)) {
      c.lower = true;
    } else {
      c.special = true;
    }
  }
  return c;
}

bool OnlyDigits(std::string_view pin) {
  for (unsigned char b : pin) {
    if (!IsDigit(b)) return false;
  }
  return true;
}

bool OnlyDigitsAndLetters(std::string_view pin) {
  for (unsigned char b : pin) {
    if (!IsDigit(b) && !IsLetter(b)) return false;
  }
  return true;
}

tl::unexpected<Error> Labelled(std::string_view label, std::string_view rest) {
  std::string m(label);
  m += rest;
  return Fail(std::move(m));
}

// A page's message: its first "%s" takes the label as plain text; every other byte, "%"
// signs included, stays as it is.
std::string FillLabel(const std::string& message, std::string_view label) {
  std::string out = message;
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, label);
  return out;
}

std::string PcreMessage(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// True when pattern matches somewhere in pin. The pattern comes from a page, so one match
// is bounded in backtracking steps, depth and memory.
Result<bool> SearchPattern(const std::string& pattern, std::string_view pin) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr),
      &pcre2_code_free);
  if (!re) return Fail("密码正则规则错误：" + PcreMessage(code));

  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> ctx(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);
  if (!ctx || !md) return Fail("密码正则规则错误：" + PcreMessage(PCRE2_ERROR_NOMEMORY));
  pcre2_set_match_limit(ctx.get(), kPinRegexpMatchLimit);
  pcre2_set_depth_limit(ctx.get(), kPinRegexpDepthLimit);
  pcre2_set_heap_limit(ctx.get(), 4096);  // KiB

  int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(pin.data()), pin.size(), 0, 0,
                       md.get(), ctx.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Over a limit: the rule cannot decide, so the PIN does not pass.
  return Fail("密码正则规则错误：" + PcreMessage(rc));
}

}  // namespace

Status PasswordPolicyManager::checkPasswordRule(std::string_view pin,
                                                const std::optional<PasswordRule>& rule,
                                                std::string_view label) {
  if (!rule) return {};
  const PasswordRule& r = *rule;
  const auto len = static_cast<int64_t>(pin.size());
  if (r.MinLength != 0 && len < r.MinLength) {
    return Labelled(label, "至少为" + std::to_string(r.MinLength) + "位");
  }
  if (r.MaxLength != 0 && len > r.MaxLength) {
    return Labelled(label, "不能超过" + std::to_string(r.MaxLength) + "位");
  }

  const Classes c = ClassesOf(pin);
  switch (r.Rule) {
    case 0:
      break;
    case 1:
      if (!OnlyDigits(pin)) return Labelled(label, "仅能包含0-9数字");
      break;
    case 2:
      if (!OnlyDigitsAndLetters(pin)) return Labelled(label, "仅能包含数字和字母");
      break;
    case 3:
      if (!OnlyDigitsAndLetters(pin)) return Labelled(label, "仅能包含数字和字母");
      if (!c.digit || !c.letter()) return Labelled(label, "必须包含数字和字母");
      break;
    case 4:
      if (!c.digit || !c.letter() || !c.special) {
        return Labelled(label, "必须包含数字、字母和特殊字符");
      }
      break;
    case 5:
      if (!OnlyDigitsAndLetters(pin)) return Labelled(label, "仅能包含数字和大小写字母");
      if (!c.digit || !c.upper || !c.lower) {
        return Labelled(label, "必须包含数字、大写字母和小写字母");
      }
      break;
    case 6:
      if (!c.digit || !c.lower || !c.upper || !c.special) {
        return Labelled(label, "必须包含数字、小写字母、大写字母和特殊字符");
      }
      break;
    default:
      return Fail("不支持的密码规则:" + std::to_string(r.Rule));
  }

  if (!r.Regexp.empty()) {
    MW_TRY_ASSIGN(auto&& found, SearchPattern(r.Regexp, pin));
    if (!found) {
      if (r.ErrorMessage.empty()) {
        return Labelled(label, "为简单密码，不满足密码安全要求，请更换其它密码");
      }
      return Fail(FillLabel(r.ErrorMessage, label));
    }
  }
  return {};
}

Status PasswordPolicyManager::CheckNewPassword(std::string_view oldPin,
                                               std::string_view newPin) const {
  if (policy_.NewNotEqualOld && newPin == oldPin) return Fail("新密码不能和旧密码相同");
  return checkPasswordRule(newPin, policy_.Rule, "新密码");
}

Status PasswordPolicyManager::CheckCurrentPassword(const DefaultPinProbe& isDefault,
                                                   std::string_view pin) const {
  if (policy_.MustChangeDefault && isDefault) {
    auto d = isDefault();
    if (d && *d) {
      return Fail("您使用的密码为默认密码，建议您通过" + std::string(kPagePath) +
                  "页面先修改密码，然后重试");
    }
  }
  if (!checkPasswordRule(pin, policy_.Rule, "当前密码")) {
    return Fail("您使用的密码过于简单，建议您通过" + std::string(kPagePath) +
                "页面先修改密码，然后重试");
  }
  return {};
}

void PasswordPolicies::Set(std::optional<PasswordPolicy> policy) {
  std::lock_guard lock(mu_);
  if (!policy) {
    installed_.reset();
    limits_ = PinLengthLimits{};
    return;
  }
  if (!policy->Rule) {
    policy->Rule = PasswordRule{.MinLength = limits_.Min, .MaxLength = limits_.Max};
  }
  if (policy->Rule->MinLength != 0) limits_.Min = policy->Rule->MinLength;
  if (policy->Rule->MaxLength != 0) limits_.Max = policy->Rule->MaxLength;
  installed_ = std::make_shared<const PasswordPolicyManager>(std::move(*policy));
}

std::shared_ptr<const PasswordPolicyManager> PasswordPolicies::Get() const {
  std::lock_guard lock(mu_);
  return installed_;
}

PinLengthLimits PasswordPolicies::Limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

ChangePasswordAttr PasswordPolicies::DefaultChangePasswordAttr() const {
  std::lock_guard lock(mu_);
  ChangePasswordAttr a{.MaxPinLen = limits_.Max, .MinPinLen = limits_.Min};
  if (!installed_) return a;
  const PasswordPolicy& p = installed_->Policy();
  a.NewNotEqualOld = p.NewNotEqualOld;
  if (p.Rule) {
    a.Rule = p.Rule->Rule;
    a.Regexp = p.Rule->Regexp;
    a.ErrorMessage = p.Rule->ErrorMessage;
    if (p.Rule->MinLength != 0) a.MinPinLen = p.Rule->MinLength;
    if (p.Rule->MaxLength != 0) a.MaxPinLen = p.Rule->MaxLength;
  }
  return a;
}

void SetPasswordPolicyManager(std::optional<PasswordPolicy> policy) {
  CurrentEnv()->policies.Set(std::move(policy));
}

std::shared_ptr<const PasswordPolicyManager> GetPasswordPolicyManager() {
  return CurrentEnv()->policies.Get();
}

PinLengthLimits GetPinLengthLimits() { return CurrentEnv()->policies.Limits(); }

ChangePasswordAttr GetDefaultChangePasswordAttr() {
  return CurrentEnv()->policies.DefaultChangePasswordAttr();
}

}  // namespace mw::middleware
