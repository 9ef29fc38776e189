#include "mwservice/seal/context/seal_context.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "mwservice/common/base64.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"

namespace mw::seal::context {

namespace {

// Runs run over every item: in order up to the first error, or on a bounded set of workers
// that take the items in turn, all of them, before the first error in input order is chosen.
template <class T, class Run>
Result<std::vector<T>> RunAll(const Run& run, bool threads, const std::vector<asn1::Bytes>& datas) {
  std::vector<T> out;
  if (!threads) {
    out.reserve(datas.size());
    for (const auto& d : datas) {
      MW_TRY_ASSIGN(auto&& r, run(d));
      out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::optional<T>> results(datas.size());
  std::vector<std::optional<Error>> errors(datas.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < datas.size(); i = next++) {
      auto r = run(datas[i]);
      if (r) {
        results[i] = std::move(*r);
      } else {
        errors[i] = std::move(r.error());
      }
    }
  };
  size_t workers = std::min(datas.size(), static_cast<size_t>(BatchParallel()));
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t i = 0; i < workers; ++i) pool.emplace_back(work);
  pool.clear();  // joins
  for (auto& e : errors)
    if (e) return Fail(std::move(*e));
  out.reserve(datas.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace

Result<SealPluginInfo> ParseSealPlugInfo(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return Fail("插件信息格式不正确");
  return SealPluginInfo{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

Error NoKeyCertError(const SealItem& item) {
  return Error::Text("印章没有绑定设备证书:" + item.SealSn);
}

Status SealItem::Login(std::string_view password) const {
  if (!Cert) return Fail(NoKeyCertError(*this));
  auto app = Cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
  return middleware::Login(*app, password);
}

Status SealItem::UILogin() const {
  auto hook = GetSealLoginer();
  if (!hook) return Fail(middleware::MError(middleware::ErrNoUi));
  if (!Cert) return Fail(NoKeyCertError(*this));
  return hook->Login(*this);
}

Status SealItem::Logout() const {
  if (!Cert) return Fail(NoKeyCertError(*this));
  auto app = Cert->GetApp();
  if (!app) return {};
  return middleware::Logout(*app);
}

void SetSealLoginer(std::shared_ptr<SealLoginer> hook) {
  CurrentEnv()->loginer.Set(std::move(hook));
}
void SetSelector(std::shared_ptr<SealSelector> hook) {
  CurrentEnv()->selector.Set(std::move(hook));
}
std::shared_ptr<SealLoginer> GetSealLoginer() { return CurrentEnv()->loginer.Get(); }
std::shared_ptr<SealSelector> GetSelector() { return CurrentEnv()->selector.Get(); }

void SetBatchParallel(int n) { CurrentEnv()->batchParallel = n < 1 ? kDefaultBatchParallel : n; }
int BatchParallel() { return CurrentEnv()->batchParallel; }

Result<std::vector<SignSealResult>> Runner::RunSignSeal(
    const std::vector<asn1::Bytes>& datas) const {
  return RunAll<SignSealResult>(SignSeal, EnableThreads, datas);
}

Result<std::vector<std::string>> Runner::RunSignSealSignature(
    const std::vector<asn1::Bytes>& datas) const {
  return RunAll<std::string>(SignSealSignature, EnableThreads, datas);
}

Result<middleware::CertPtr> DeviceCertSigner::choose() {
  if (Cert) return Cert;
  return middleware::SelectCert(middleware::CertKindSign);
}

Result<std::string> DeviceCertSigner::GetCert() {
  MW_TRY_ASSIGN(auto&& c, choose());
  const asn1::Bytes& der = c->Der();
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
}

Result<asn1::Bytes> DeviceCertSigner::Sign(asn1::ByteView data, common::SignAlg alg) {
  MW_TRY_ASSIGN(auto&& c, choose());
  return c->Sign(data, alg);
}

Result<common::SignAlg> GetSignAlg(const middleware::Certificate& cert,
                                   const SignSealParam* param) {
  if (param && !param->SignAlg.empty()) return common::GetSignAlg(param->SignAlg);
  return cert.IsSM2() ? common::kSignSM3_SM2 : common::kSignSHA256_RSA;
}

Result<common::DigestAlg> GetDigestAlg(const middleware::Certificate& cert,
                                       const SignSealParam* param) {
  if (param && !param->HashAlg.empty()) return common::GetDigestAlg(param->HashAlg);
  return cert.IsSM2() ? common::kDigestSM3 : common::kDigestSHA256;
}

}  // namespace mw::seal::context
