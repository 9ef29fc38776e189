#pragma once
// Contexts for tests of the web methods: they answer what the test sets and keep every call,
// so a test sees what a method handed to its context.
#include <mutex>
#include <string>
#include <vector>

#include "mwservice/ws/context/context.h"

namespace mw::ws::context::fake {

// One call as the fake received it; fields that the operation has not are left empty.
struct ContextCall {
  std::string op;  // the operation's name, "VerifySign", "SignTimeStamp", ...
  Bytes data;      // data or hash
  std::string cert;
  std::string signature;  // or the time-stamp response
  int alg = 0;            // signature or digest algorithm
  int verifyType = 0;
  int64_t time = 0;
  bool hasCert = false;
};

class CallLog {
 public:
  std::vector<ContextCall> Calls() const;
  void Record(ContextCall c);

 private:
  mutable std::mutex mu_;
  std::vector<ContextCall> calls_;
};

class FakeVerifyContext : public VerifyContext, public CallLog {
 public:
  explicit FakeVerifyContext(std::string name) : name_(std::move(name)) {}
  // Every operation answers this (success by default).
  void SetResult(Status st);

  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "fake"; }
  Status VerifyCert(std::string_view cert, int verifyType) override;
  Status VerifyCertAtTime(std::string_view cert, int64_t time) override;
  Status VerifyCertSign(ByteView data, std::string_view cert, std::string_view signature,
                        int signAlg, int verifyType) override;
  Status VerifySign(ByteView data, std::string_view cert, std::string_view signature,
                    int signAlg) override;
  Status VerifySignHash(ByteView hash, std::string_view cert, std::string_view signature,
                        int signAlg) override;

 private:
  Status Result() const;
  std::string name_;
  mutable std::mutex mu_;
  Status result_;
};

class FakeTimeStampContext : public TimeStampContext, public CallLog {
 public:
  FakeTimeStampContext(std::string name, int defaultHashAlg)
      : name_(std::move(name)), hashAlg_(defaultHashAlg) {}
  // What SignTimeStamp and SignTimeStampHash answer: the response's Base64, or an error.
  void SetResponse(mw::Result<std::string> r);
  // What the two verifications answer (success by default).
  void SetVerifyResult(Status st);

  int GetDefaultHashAlg() const override { return hashAlg_; }
  std::string GetName() const override { return name_; }
  std::string GetProvider() const override { return "fake"; }
  mw::Result<std::string> SignTimeStamp(ByteView data, int digestAlg, bool hasCert) override;
  mw::Result<std::string> SignTimeStampHash(ByteView hash, int digestAlg, bool hasCert) override;
  Status VerifySignTimeStamp(std::string_view timeStamp, ByteView data, std::string_view cert,
                             int digestAlg) override;
  Status VerifySignTimeStampHash(std::string_view timeStamp, ByteView hash, std::string_view cert,
                                 int digestAlg) override;

 private:
  std::string name_;
  int hashAlg_;
  mutable std::mutex mu_;
  mw::Result<std::string> response_ = mw::Fail("no time-stamp response set");
  Status verify_;
};

}  // namespace mw::ws::context::fake
