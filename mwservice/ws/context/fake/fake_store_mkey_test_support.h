#pragma once
// An evidence store and a mobile key for tests of the web methods, and an enrolment client
// that records what it is asked for.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/pmr1/enroll_client.h"
#include "mwservice/ws/context/context.h"

namespace mw::ws::context::fake {

// Keeps records in memory under the ids "1", "2", ...; Read answers the record as the page
// receives it: {"verify":{"code":0,"message":"ok"|""},"data":...,"evidId":...,"type":...}.
class FakeStoreContext : public StoreContext {
 public:
  explicit FakeStoreContext(std::string name) : name_(std::move(name)) {}
  // Every Save and Read fails with this while it is set.
  void SetError(std::optional<Error> e);

  struct Saved {
    std::string type;
    std::string data;
    bool verify = false;
  };
  std::map<std::string, Saved> Records() const;

  std::string GetName() const override { return name_; }
  Result<std::optional<std::string>> Read(std::string_view evidId, bool verify) override;
  Result<std::string> Save(std::string_view type, std::string_view data, bool verify) override;

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::optional<Error> error_;
  int next_ = 1;
  std::map<std::string, Saved, std::less<>> records_;
};

struct MKeyCall {
  std::string op;  // "Login", "Sign", "CommonLogin"
  Bytes data;
  std::string userId;
  std::string app;
  std::string loginType;
};

// Answers canned results. While held, every call waits until Release.
class FakeMKeyContext : public MKeyContext {
 public:
  void SetLogin(Result<LoginResult> r);
  void SetSign(Result<SignResult> r);
  void SetCommonLogin(Result<CommonLoginResult> r);
  void Hold();
  void Release();
  // Waits up to 5 s until that many calls are waiting; false when they are not.
  bool WaitForWaiting(int n);
  std::vector<MKeyCall> Calls() const;

  Result<CommonLoginResult> CommonLogin(ByteView random, std::string_view appName,
                                        std::string_view loginType) override;
  Result<LoginResult> Login(ByteView random) override;
  Result<SignResult> Sign(ByteView data, std::string_view userId) override;

 private:
  void Enter(MKeyCall c);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<MKeyCall> calls_;
  Result<LoginResult> login_ = Fail("no login result set");
  Result<SignResult> sign_ = Fail("no sign result set");
  Result<CommonLoginResult> commonLogin_ = Fail("no common login result set");
};

// Answers one canned image (Enroll: its bytes in Base64) and keeps each request with the
// client type it was made for.
class FakeEnrollClient : public pmr1::EnrollClient {
 public:
  struct Request {
    std::string clientType;
    int handSignType = 0;
    int zoomSize = 0;
  };
  explicit FakeEnrollClient(Result<pmr1::ImageInfo> answer) : answer_(std::move(answer)) {}
  // Installs a factory that hands out this client for every type and notes the type.
  static void Install(const std::shared_ptr<FakeEnrollClient>& client);
  std::vector<Request> Requests() const;

  Result<std::string> Enroll(int handSignType, int zoomSize) override;
  Result<pmr1::ImageInfo> EnrollImageInfo(int handSignType, int zoomSize) override;

 private:
  mutable std::mutex mu_;
  std::string pendingType_;
  std::vector<Request> requests_;
  Result<pmr1::ImageInfo> answer_;
};

}  // namespace mw::ws::context::fake
