#include "mwservice/ws/context/fake/fake_contexts_test_support.h"

namespace mw::ws::context::fake {

namespace {

ContextCall Call(const char* op, ByteView data, std::string_view cert, std::string_view signature,
                 int alg) {
  ContextCall c;
  c.op = op;
  c.data.assign(data.begin(), data.end());
  c.cert = cert;
  c.signature = signature;
  c.alg = alg;
  return c;
}

}  // namespace

std::vector<ContextCall> CallLog::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void CallLog::Record(ContextCall c) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(c));
}

void FakeVerifyContext::SetResult(Status st) {
  std::lock_guard lk(mu_);
  result_ = std::move(st);
}

Status FakeVerifyContext::Result() const {
  std::lock_guard lk(mu_);
  return result_;
}

Status FakeVerifyContext::VerifyCert(std::string_view cert, int verifyType) {
  auto c = Call("VerifyCert", {}, cert, {}, 0);
  c.verifyType = verifyType;
  Record(std::move(c));
  return Result();
}

Status FakeVerifyContext::VerifyCertAtTime(std::string_view cert, int64_t time) {
  auto c = Call("VerifyCertAtTime", {}, cert, {}, 0);
  c.time = time;
  Record(std::move(c));
  return Result();
}

Status FakeVerifyContext::VerifyCertSign(ByteView data, std::string_view cert,
                                         std::string_view signature, int signAlg, int verifyType) {
  auto c = Call("VerifyCertSign", data, cert, signature, signAlg);
  c.verifyType = verifyType;
  Record(std::move(c));
  return Result();
}

Status FakeVerifyContext::VerifySign(ByteView data, std::string_view cert,
                                     std::string_view signature, int signAlg) {
  Record(Call("VerifySign", data, cert, signature, signAlg));
  return Result();
}

Status FakeVerifyContext::VerifySignHash(ByteView hash, std::string_view cert,
                                         std::string_view signature, int signAlg) {
  Record(Call("VerifySignHash", hash, cert, signature, signAlg));
  return Result();
}

void FakeTimeStampContext::SetResponse(mw::Result<std::string> r) {
  std::lock_guard lk(mu_);
  response_ = std::move(r);
}

void FakeTimeStampContext::SetVerifyResult(Status st) {
  std::lock_guard lk(mu_);
  verify_ = std::move(st);
}

mw::Result<std::string> FakeTimeStampContext::SignTimeStamp(ByteView data, int digestAlg,
                                                            bool hasCert) {
  auto c = Call("SignTimeStamp", data, {}, {}, digestAlg);
  c.hasCert = hasCert;
  Record(std::move(c));
  std::lock_guard lk(mu_);
  return response_;
}

mw::Result<std::string> FakeTimeStampContext::SignTimeStampHash(ByteView hash, int digestAlg,
                                                                bool hasCert) {
  auto c = Call("SignTimeStampHash", hash, {}, {}, digestAlg);
  c.hasCert = hasCert;
  Record(std::move(c));
  std::lock_guard lk(mu_);
  return response_;
}

Status FakeTimeStampContext::VerifySignTimeStamp(std::string_view timeStamp, ByteView data,
                                                 std::string_view cert, int digestAlg) {
  Record(Call("VerifySignTimeStamp", data, cert, timeStamp, digestAlg));
  std::lock_guard lk(mu_);
  return verify_;
}

Status FakeTimeStampContext::VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash,
                                                     std::string_view cert, int digestAlg) {
  Record(Call("VerifySignTimeStampHash", hash, cert, timeStamp, digestAlg));
  std::lock_guard lk(mu_);
  return verify_;
}

}  // namespace mw::ws::context::fake
