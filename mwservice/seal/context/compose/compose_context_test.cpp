#include "mwservice/seal/context/compose/compose_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "mwservice/seal/context/fake_context_test_support.h"
#include "mwservice/seal/context/priority/priority_context.h"

namespace mw::seal::context::compose {
namespace {

using testing::FakeSealContext;

std::vector<std::string> Sns(const std::vector<SealItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.SealSn);
  return out;
}

config::ComposeConfig Cfg(std::vector<std::string> verify = {}) {
  config::ComposeConfig c;
  c.Name = "group";
  c.VerifyContextes = std::move(verify);
  return c;
}

TEST(ComposeContext, JoinsMemberListsAndRoutesEachSealToItsMember) {
  FakeSealContext a("A", {"a1", "a2"}), b("B", {"b1"});
  SealContextCompose c(Cfg(), {&a, &b}, {});
  auto items = c.ListSeal(nullptr);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(Sns(*items), (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(c.GetName(), "group");

  const SealItem& b1 = (*items)[2];
  auto seal = c.GetSeal(b1);
  ASSERT_TRUE(seal);
  auto sig = c.SignSealSignature(b1, *seal, {}, nullptr, nullptr);
  ASSERT_TRUE(sig);
  EXPECT_EQ(*sig, "B:sig");
  EXPECT_EQ(c.SignSealHash(b1, "s", {}, {}, nullptr, nullptr).value(), "B:hash");
  EXPECT_EQ(a.Count("GetSeal") + a.Count("Sign"), 0);
  EXPECT_EQ(b.Count("SignSealSignature b1 seal-of-b1"), 1);
}

TEST(ComposeContext, MemberListingErrorEndsTheListing) {
  FakeSealContext a("A", {"a1"}), b("B", {"b1"});
  b.listError = "B broke";
  SealContextCompose c(Cfg(), {&a, &b}, {});
  auto items = c.ListSeal(nullptr);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().What(), "B broke");
}

TEST(PriorityContext, FirstNonEmptyListWins) {
  FakeSealContext a("A"), b("B", {"b1", "b2"}), cc("C", {"c1"});
  priority::SealContextPriority p(Cfg(), {&a, &b, &cc}, {});
  auto items = p.ListSeal(nullptr);
  ASSERT_TRUE(items);
  EXPECT_EQ(Sns(*items), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(cc.Count("ListSeal"), 0);

  FakeSealContext e1("E1"), e2("E2");
  priority::SealContextPriority empty(Cfg(), {&e1, &e2}, {});
  auto none = empty.ListSeal(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PriorityContext, FailingMemberEndsListingBeforeLaterSeals) {
  FakeSealContext a("A"), b("B", {"b1"});
  a.listError = "A broke";
  priority::SealContextPriority p(Cfg(), {&a, &b}, {});
  auto items = p.ListSeal(nullptr);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().What(), "A broke");
  EXPECT_EQ(b.Count("ListSeal"), 0);
}

TEST(ComposeContext, VerificationAsksVerifyingMembersInTurn) {
  FakeSealContext a("A"), b("B"), x("X");
  // Without verifying members the members answer; B accepting is enough.
  b.accepts = true;
  SealContextCompose byMembers(Cfg(), {&a, &b}, {});
  EXPECT_TRUE(byMembers.VerifySeal("s", "c", {}, nullptr));
  EXPECT_EQ(a.Count("VerifySeal"), 1);
  EXPECT_EQ(b.Count("VerifySeal"), 1);

  // Verifying members replace the members; A and B are not asked.
  x.accepts = true;
  priority::SealContextPriority byX(Cfg({"X"}), {&a, &b}, {&x});
  EXPECT_TRUE(byX.VerifyCert("c", {}, nullptr));
  EXPECT_EQ(a.Count("VerifyCert") + b.Count("VerifyCert"), 0);
  EXPECT_EQ(x.Count("VerifyCert"), 1);
}

TEST(ComposeContext, RejectionGivesTheFixedTextOfTheOperation) {
  FakeSealContext a("A"), b("B");
  SealContextCompose both(Cfg(), {&a, &b}, {});
  SealContextCompose none(Cfg(), {}, {});
  for (SealContextGroup* g : std::initializer_list<SealContextGroup*>{&both, &none}) {
    EXPECT_EQ(g->VerifyCert("c", {}, nullptr).error().What(), "证书验证失败");
    EXPECT_EQ(g->VerifySeal("s", "c", {}, nullptr).error().What(), "印章验证失败");
    EXPECT_EQ(g->VerifySealBySn("sn", {}, nullptr).error().What(), "印章验证失败");
    EXPECT_EQ(g->VerifySealSignature("x", {}, nullptr).error().What(), "签章验证失败");
    EXPECT_EQ(g->VerifySealSignatureHash("x", {}, nullptr).error().What(), "签章验证失败");
    EXPECT_EQ(g->VerifySignSeal({}, {}, nullptr).error().What(), "签章验证失败");
  }
  EXPECT_EQ(b.Count("Verify"), 6);
}

TEST(ComposeContext, EmptyCompositeListsNothingAndCannotHandSign) {
  SealContextCompose none(Cfg(), {}, {});
  auto items = none.ListSeal(nullptr);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_FALSE(none.HandSign("1", {}, {}, nullptr, nullptr));

  FakeSealContext a("A"), b("B");
  priority::SealContextPriority p(Cfg(), {&a, &b}, {});
  EXPECT_EQ(p.HandSign("7", {}, {}, nullptr, nullptr).value(), "A:hand");
}

}  // namespace
}  // namespace mw::seal::context::compose
