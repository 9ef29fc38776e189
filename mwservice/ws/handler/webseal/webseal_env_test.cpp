#include "mwservice/ws/handler/webseal/webseal_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mwservice/middleware/event.h"
#include "testing/support/eventually.h"

namespace mw::ws::handler::webseal::webseal_env_test {
namespace {

// One piece of an upload and what it must give: "more" while pieces are to come,
// "joined <result> from <content>" for the last, else the error text.
struct UploadStep {
  std::string count, index, result, expect;
};

std::string Outcome(WebSealEnv& env, const UploadStep& s) {
  verifyAndShowSealWithResultRequest piece;
  piece.subPacketCnt = s.count;
  piece.curPacketIndex = s.index;
  piece.result = s.result;
  piece.content = "content of " + s.result;
  piece.encode = 2;
  auto r = env.TakePiece(std::move(piece));
  if (!r) return r.error().message;
  if (!*r) return "more";
  EXPECT_EQ((*r)->encode, 2);
  return "joined " + (*r)->result + " from " + (*r)->content;
}

TEST(WebSealUpload, PiecesJoinWithinTheBoundAndAFailureKeepsNothing) {
  const std::string noFirst = "请求分包操作未发送初始包", tooBig = "分包数据超过上限";
  struct Case {
    const char* name;
    std::vector<UploadStep> steps;
  } cases[] = {
      {"up to the bound exactly, then nothing is pending",
       {{"3", "0", "12345", "more"},
        {"3", "1", "123", "more"},
        {"3", "2", "12", "joined 1234512312 from content of 12345"},
        {"3", "1", "x", noFirst}}},
      {"a later piece past the bound",
       {{"3", "0", "123456", "more"}, {"3", "1", "12345", tooBig}, {"3", "2", "1", noFirst}}},
      {"a first piece past the bound",
       {{"2", "0", "12345678901", tooBig}, {"2", "1", "1", noFirst}}},
      {"one piece", {{"1", "0", "abc", "joined abc from content of abc"}}},
      {"a first piece replaces the upload",
       {{"3", "0", "aaa", "more"},
        {"2", "0", "bbb", "more"},
        {"2", "1", "c", "joined bbbc from content of bbb"}}},
      {"a bad index empties it",
       {{"2", "0", "a", "more"}, {"2", "2", "b", "错误的分片索引"}, {"2", "1", "c", noFirst}}},
      {"a bad count empties it",
       {{"2", "0", "a", "more"}, {"0", "0", "b", "错误的分片数量"}, {"2", "1", "c", noFirst}}},
      {"a count that is no number",
       {{"2", "0", "a", "more"},
        {"x", "1", "b", R"(invalid decimal number "x")"},
        {"2", "1", "c", noFirst}}},
  };
  for (const auto& c : cases) {
    auto env = WebSealEnv::New({"sa", 10});
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(Outcome(*env, c.steps[i]), c.steps[i].expect) << c.name << ", piece " << i;
    }
  }
}

TEST(WebSealUpload, APieceRefusedBeforeTheUploadEmptiesIt) {
  auto env = WebSealEnv::New({"sa", 10});
  EXPECT_EQ(Outcome(*env, {"2", "0", "a", ""}), "more");
  env->DropUpload();
  EXPECT_EQ(Outcome(*env, {"2", "1", "b", ""}), "请求分包操作未发送初始包");
}

size_t Kept(WebSealEnv& env) {
  return env.WithSeals([](std::vector<seal::context::SealItem>& l) { return l.size(); });
}
void Keep(WebSealEnv& env) {
  seal::context::SealItem item;
  item.SealSn = "S1";
  env.WithSeals([&](std::vector<seal::context::SealItem>& l) { l.push_back(item); });
}

TEST(WebSealKeyEvents, EmptyTheListOnATaskOfTheirOwn) {
  namespace mid = middleware;
  mid::ResetEventsForTesting();
  auto env = WebSealEnv::New({"sa"});
  for (mid::EventType t : {mid::EventDeviceInsert, mid::EventDeviceRemove}) {
    Keep(*env);
    // The dispatcher goes on while a lookup holds the list.
    env->WithSeals([&](std::vector<seal::context::SealItem>& l) {
      mid::FireEvent(t, mid::EventDataDevice{});
      mid::WaitEventTasks();
      EXPECT_EQ(l.size(), 1u) << t;
    });
    EXPECT_TRUE(mw::testing::support::Eventually([&] { return Kept(*env) == 0; })) << t;
  }

  Keep(*env);
  mid::FireEvent(mid::EventDataChange, mid::EventDataDataChange{});
  mid::FireEvent(mid::EventReload, mid::EventDataReload{});
  mid::WaitEventTasks();
  EXPECT_EQ(Kept(*env), 1u);

  // Once the part has gone its subscription has too.
  std::weak_ptr<WebSealEnv> gone = env;
  env.reset();
  EXPECT_TRUE(gone.expired());
  mid::FireEvent(mid::EventDeviceInsert, mid::EventDataDevice{});
  mid::WaitEventTasks();
}

}  // namespace
}  // namespace mw::ws::handler::webseal::webseal_env_test
