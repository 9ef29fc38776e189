#pragma once
// A seal context for tests of what sits on top of seal sources: it lists the seals it is
// given (or fails), answers verification with one verdict, and records the operations that
// reach it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/seal/context/seal_context.h"

namespace mw::seal::context::testing {

class FakeSealContext : public SealContext {
 public:
  explicit FakeSealContext(std::string name, std::vector<std::string> sns = {})
      : name_(std::move(name)) {
    for (auto& sn : sns) AddSeal(sn);
  }

  // certSn: the serial a ListSealFilter selects the seal by.
  void AddSeal(const std::string& sn, middleware::CertPtr cert = nullptr,
               const std::string& certSn = "") {
    certSns_.push_back(certSn);
    SealItem it;
    it.SealSn = sn;
    it.SealName = "name-" + sn;
    it.Cert = std::move(cert);
    it.Context = this;
    seals_.push_back(std::move(it));
  }
  std::optional<std::string> listError;  // ListSeal fails with it
  std::optional<std::string> getSealError;
  bool accepts = false;  // verdict of every verification

  std::vector<std::string> Calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  int Count(const std::string& op) const {
    int n = 0;
    for (const auto& c : Calls()) n += c.rfind(op, 0) == 0;
    return n;
  }

  std::string GetName() override { return name_; }
  Result<std::string> GetSeal(const SealItem& item) override {
    note("GetSeal " + item.SealSn);
    if (getSealError) return Fail(*getSealError);
    return "seal-of-" + item.SealSn;
  }
  Result<std::string> HandSign(const std::string& certSn, const asn1::HandSignPicInfo&,
                               asn1::ByteView, const SignSealParam*,
                               const VerifyProviders*) override {
    note("HandSign " + certSn);
    return name_ + ":hand";
  }
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override {
    note("ListSeal " + (filter ? filter->CertSn : std::string("-")));
    if (listError) return Fail(*listError);
    if (!filter || filter->CertSn.empty()) return seals_;
    std::vector<SealItem> out;
    for (size_t i = 0; i < seals_.size(); ++i)
      if (certSns_[i] == filter->CertSn) out.push_back(seals_[i]);
    return out;
  }
  Result<SignSealResult> SignSeal(const SealItem& item, const std::string& seal, asn1::ByteView,
                                  const SignSealParam*, const VerifyProviders*) override {
    note("SignSeal " + item.SealSn + " " + seal);
    SignSealResult r;
    r.Seal = seal;
    return r;
  }
  Result<std::vector<SignSealResult>> SignSealBatch(const SealItem& item, const std::string& seal,
                                                    const std::vector<asn1::Bytes>& datas,
                                                    const SignSealParam*, const BatchParam&,
                                                    const VerifyProviders*) override {
    note("SignSealBatch " + item.SealSn + " " + seal);
    return std::vector<SignSealResult>(datas.size());
  }
  Result<std::string> SignSealHash(const SealItem& item, const std::string& seal, asn1::ByteView,
                                   const asn1::SignatureExtInfo&, const SignSealParam*,
                                   const VerifyProviders*) override {
    note("SignSealHash " + item.SealSn + " " + seal);
    return name_ + ":hash";
  }
  Result<std::string> SignSealSignature(const SealItem& item, const std::string& seal,
                                        asn1::ByteView, const SignSealParam*,
                                        const VerifyProviders*) override {
    note("SignSealSignature " + item.SealSn + " " + seal);
    return name_ + ":sig";
  }
  Result<std::vector<std::string>> SignSealSignatureBatch(const SealItem& item,
                                                          const std::string& seal,
                                                          const std::vector<asn1::Bytes>& datas,
                                                          const SignSealParam*, const BatchParam&,
                                                          const VerifyProviders*) override {
    note("SignSealSignatureBatch " + item.SealSn + " " + seal);
    return std::vector<std::string>(datas.size(), name_);
  }
  Status VerifyCert(const std::string&, Time, const VerifyProviders*) override {
    return verdict("VerifyCert");
  }
  Status VerifySeal(const std::string&, const std::string&, Time, const VerifyProviders*) override {
    return verdict("VerifySeal");
  }
  Status VerifySealBySn(const std::string&, Time, const VerifyProviders*) override {
    return verdict("VerifySealBySn");
  }
  Status VerifySealSignature(const std::string&, asn1::ByteView, const VerifyProviders*) override {
    return verdict("VerifySealSignature");
  }
  Status VerifySealSignatureHash(const std::string&, asn1::ByteView,
                                 const VerifyProviders*) override {
    return verdict("VerifySealSignatureHash");
  }
  Status VerifySignSeal(const SignSealResult&, asn1::ByteView, const VerifyProviders*) override {
    return verdict("VerifySignSeal");
  }

 private:
  void note(std::string c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }
  Status verdict(const std::string& op) {
    note(op);
    if (accepts) return {};
    return Fail(name_ + " rejects");
  }

  std::string name_;
  std::vector<SealItem> seals_;
  std::vector<std::string> certSns_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace mw::seal::context::testing
