#include "mwservice/ws/context/fake/fake_store_mkey_test_support.h"

#include <chrono>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"

namespace mw::ws::context::fake {

namespace {

struct Verify {
  int32_t code = 0;
  std::string message;
  MW_JSON(Verify, MW_F(code), MW_F(message))
};

struct EvidenceRecord {
  Verify verify;
  std::string data;
  std::string evidId;
  std::string type;
  MW_JSON(EvidenceRecord, MW_F(verify), MW_F(data), MW_F(evidId), MW_F(type))
};

}  // namespace

void FakeStoreContext::SetError(std::optional<Error> e) {
  std::lock_guard lk(mu_);
  error_ = std::move(e);
}

std::map<std::string, FakeStoreContext::Saved> FakeStoreContext::Records() const {
  std::lock_guard lk(mu_);
  return {records_.begin(), records_.end()};
}

Result<std::optional<std::string>> FakeStoreContext::Read(std::string_view evidId, bool verify) {
  std::lock_guard lk(mu_);
  if (error_) return Fail(*error_);
  auto it = records_.find(evidId);
  if (it == records_.end()) return Fail("证据不存在:" + std::string(evidId));
  EvidenceRecord r;
  r.verify.message = verify ? "ok" : "";
  r.data = it->second.data;
  r.evidId = it->first;
  r.type = it->second.type;
  MW_TRY_ASSIGN(auto&& text, json::Marshal(r));
  return std::optional<std::string>(std::move(text));
}

Result<std::string> FakeStoreContext::Save(std::string_view type, std::string_view data,
                                           bool verify) {
  std::lock_guard lk(mu_);
  if (error_) return Fail(*error_);
  std::string id = std::to_string(next_++);
  records_[id] = {std::string(type), std::string(data), verify};
  return id;
}

void FakeMKeyContext::SetLogin(Result<LoginResult> r) {
  std::lock_guard lk(mu_);
  login_ = std::move(r);
}

void FakeMKeyContext::SetSign(Result<SignResult> r) {
  std::lock_guard lk(mu_);
  sign_ = std::move(r);
}

void FakeMKeyContext::SetCommonLogin(Result<CommonLoginResult> r) {
  std::lock_guard lk(mu_);
  commonLogin_ = std::move(r);
}

void FakeMKeyContext::Hold() {
  std::lock_guard lk(mu_);
  held_ = true;
}

void FakeMKeyContext::Release() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

bool FakeMKeyContext::WaitForWaiting(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return waiting_ >= n; });
}

std::vector<MKeyCall> FakeMKeyContext::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void FakeMKeyContext::Enter(MKeyCall c) {
  std::unique_lock lk(mu_);
  calls_.push_back(std::move(c));
  ++waiting_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return !held_; });
  --waiting_;
}

Result<CommonLoginResult> FakeMKeyContext::CommonLogin(ByteView random, std::string_view appName,
                                                       std::string_view loginType) {
  Enter({"CommonLogin", Bytes(random.begin(), random.end()), "", std::string(appName),
         std::string(loginType)});
  std::lock_guard lk(mu_);
  return commonLogin_;
}

Result<LoginResult> FakeMKeyContext::Login(ByteView random) {
  Enter({"Login", Bytes(random.begin(), random.end()), "", "", ""});
  std::lock_guard lk(mu_);
  return login_;
}

Result<SignResult> FakeMKeyContext::Sign(ByteView data, std::string_view userId) {
  Enter({"Sign", Bytes(data.begin(), data.end()), std::string(userId), "", ""});
  std::lock_guard lk(mu_);
  return sign_;
}

void FakeEnrollClient::Install(const std::shared_ptr<FakeEnrollClient>& client) {
  pmr1::SetEnrollClientFactory(
      [client](std::string_view type) -> Result<std::shared_ptr<pmr1::EnrollClient>> {
        std::lock_guard lk(client->mu_);
        client->pendingType_ = type;
        return client;
      });
}

std::vector<FakeEnrollClient::Request> FakeEnrollClient::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

Result<std::string> FakeEnrollClient::Enroll(int handSignType, int zoomSize) {
  MW_TRY_ASSIGN(auto&& info, EnrollImageInfo(handSignType, zoomSize));
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(info.image.data()), info.image.size()));
}

Result<pmr1::ImageInfo> FakeEnrollClient::EnrollImageInfo(int handSignType, int zoomSize) {
  std::lock_guard lk(mu_);
  requests_.push_back({pendingType_, handSignType, zoomSize});
  return answer_;
}

}  // namespace mw::ws::context::fake
