#pragma once
// The password policy: the rules a new PIN must meet when it is changed and the current PIN
// after a login, and the PIN length limits that every PIN dialog is told.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::middleware {

struct PasswordRule {
  int32_t Rule = 0;            // character rule 0 to 6
  int32_t MinLength = 0;       // bytes; 0: no minimum
  int32_t MaxLength = 0;       // bytes; 0: no maximum
  std::string Regexp{};        // the PIN must contain a match
  std::string ErrorMessage{};  // when the pattern does not match; one "%s" takes the label
  std::vector<std::string> Descriptions{};  // for pages only
  bool operator==(const PasswordRule&) const = default;
  MW_JSON(PasswordRule, MW_FK("rule", Rule), MW_FK("minLength", MinLength),
          MW_FK("maxLength", MaxLength), MW_FK("regexp", Regexp),
          MW_FK("errorMessage", ErrorMessage), MW_FK("descriptions", Descriptions))
};

struct PasswordPolicy {
  bool MustChangeDefault = false;  // a login with the key's default PIN is refused
  bool NewNotEqualOld = false;
  std::optional<PasswordRule> Rule{};
  bool operator==(const PasswordPolicy&) const = default;
  MW_JSON(PasswordPolicy, MW_FK("mustChangeDefault", MustChangeDefault),
          MW_FK("newNotEqualOld", NewNotEqualOld), MW_FK("rule", Rule))
};

// What the PIN change dialog is told (also the page's optional attributes of a change).
struct ChangePasswordAttr {
  bool NewNotEqualOld = false;
  int32_t Rule = 0;
  int32_t MaxPinLen = 0;
  int32_t MinPinLen = 0;
  std::string Regexp{};
  std::string ErrorMessage{};
  bool operator==(const ChangePasswordAttr&) const = default;
  MW_JSON(ChangePasswordAttr, MW_FK("newNotEqualOld", NewNotEqualOld), MW_FK("rule", Rule),
          MW_FK("maxPinLen", MaxPinLen), MW_FK("minPinLen", MinPinLen), MW_FK("regexp", Regexp),
          MW_FK("errorMessage", ErrorMessage))
};

// Answers whether the key still marks its PIN as the default one; an error skips the test.
using DefaultPinProbe = std::function<Result<bool>()>;

// One installed policy; never changed once handed out.
class PasswordPolicyManager {
 public:
  explicit PasswordPolicyManager(PasswordPolicy policy) : policy_(std::move(policy)) {}

  const PasswordPolicy& Policy() const { return policy_; }

  // Before a PIN change; touches no key.
  Status CheckNewPassword(std::string_view oldPin, std::string_view newPin) const;
  // After a successful login with pin. isDefault is asked only under MustChangeDefault.
  Status CheckCurrentPassword(const DefaultPinProbe& isDefault, std::string_view pin) const;
  // The rule's checks in order; the first failure ends them. label names the PIN.
  static Status checkPasswordRule(std::string_view pin, const std::optional<PasswordRule>& rule,
                                  std::string_view label);

 private:
  PasswordPolicy policy_;
};

struct PinLengthLimits {
  int32_t Min = 6;
  int32_t Max = 8;
};

// The installed policy, if any, and the PIN length limits it leaves; one of each
// environment (env.h).
class PasswordPolicies {
 public:
  // Installs a policy (a missing rule becomes rule 0 with the current limits) or, with none,
  // removes it and sets the limits back to 6 and 8.
  void Set(std::optional<PasswordPolicy> policy);
  std::shared_ptr<const PasswordPolicyManager> Get() const;
  // The limits every PIN dialog is told.
  PinLengthLimits Limits() const;
  ChangePasswordAttr DefaultChangePasswordAttr() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const PasswordPolicyManager> installed_;  // guarded by mu_
  PinLengthLimits limits_;                                  // guarded by mu_
};

// The same on the installed environment's policies.
void SetPasswordPolicyManager(std::optional<PasswordPolicy> policy);
std::shared_ptr<const PasswordPolicyManager> GetPasswordPolicyManager();
PinLengthLimits GetPinLengthLimits();
ChangePasswordAttr GetDefaultChangePasswordAttr();

// Regular-expression bounds for a pattern a page may install: the backtracking budget and
// the nesting depth of one match.
inline constexpr uint32_t kPinRegexpMatchLimit = 100000;
inline constexpr uint32_t kPinRegexpDepthLimit = 1000;

}  // namespace mw::middleware
