#include "mwservice/ws/handler/p11/agreement.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/device_list.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/kit/device_binding.h"
#include "mwservice/ws/handler/kit/selection.h"
#include "mwservice/ws/handler/p11/conventions.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::Bytes;
using middleware::CertPtr;
using middleware::ContainerPtr;

const char kNoHandle[] = "没有可用的密钥协商句柄";
const char kNoKey[] = "没有可用的协商密钥";

// The kept agreement handle. The last holder to let go closes it on its key, unless that key
// has gone since: a call still using a replaced handle keeps it open until it returns.
struct HeldHandle {
  middleware::skf::HHandle handle = 0;
  kit::DeviceBinding binding;
  HeldHandle(middleware::skf::HHandle h, const middleware::DevicePtr& device)
      : handle(h), binding(kit::DeviceBinding::Of(device)) {}
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  ~HeldHandle() {
    if (!binding.Stale()) (void)binding.device->Driver()->CloseHandle(handle);
  }
};

// The kept agreed key, closed the same way. A key handle serves one operation at a time.
struct HeldKey {
  middleware::SessionKeyPtr key;
  kit::DeviceBinding binding;
  std::mutex use;
  explicit HeldKey(middleware::SessionKeyPtr k)
      : key(std::move(k)), binding(kit::DeviceBinding::Of(key->GetDevice())) {}
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey() {
    if (!binding.Stale()) (void)key->Close();
  }
};

struct State {
  std::mutex mu;
  std::shared_ptr<HeldHandle> handle;
  std::shared_ptr<HeldKey> key;
};
// Never destroyed: nothing may call a key library while the process ends.
State& S() {
  static State* s = new State;
  return *s;
}

// The slot's new value; the old one is let go outside the lock.
template <class T>
void Replace(std::shared_ptr<T> State::*slot, std::shared_ptr<T> value) {
  std::shared_ptr<T> old;
  {
    std::lock_guard lk(S().mu);
    old = std::exchange(S().*slot, std::move(value));
  }
}

template <class T>
std::shared_ptr<T> Take(std::shared_ptr<T> State::*slot) {
  std::lock_guard lk(S().mu);
  return S().*slot;
}

// The agreed key encrypts in one pass without an IV, which a key refuses for a chaining mode:
// such an agreement is refused before the device makes a key nobody could use.
Result<uint32_t> AgreementAlg(std::string_view name) {
  MW_TRY_ASSIGN(auto&& alg, getSymAlg(name));
  if (alg == SGD_SM1_CBC || alg == SGD_SM4_CBC) {
    return Fail("协商密钥不支持CBC模式：" + common::AsciiUpper(name));
  }
  return alg;
}

Result<middleware::skf::EccPublicKey> Blob(const std::string& b64) {
  MW_TRY_ASSIGN(auto&& raw, common::Base64DecodeBytes(b64));
  return middleware::skf::ParseEccPublicKey(raw);
}

struct Local {
  CertPtr cert;
  ContainerPtr container;
};

// The kept sign certificate and its container.
Result<Local> SignContainer(const RequestContext& ctx) {
  MW_TRY_ASSIGN(auto&& cert, assertSelectSignCert(ctx));
  auto container = cert->GetContainer();
  if (!container) return Fail(middleware::RemovedError());
  return Local{cert, std::move(container)};
}

// The kept key, or the refusal without asking the key.
Result<std::shared_ptr<HeldKey>> KeptKey() {
  auto held = Take(&State::key);
  if (!held) return Fail(kNoKey);
  if (held->binding.Stale()) return Fail(kit::StaleHandleError());
  return held;
}

// One pass of the kept key: no IV, PKCS#5 padding on the key.
Result<std::string> WithKeptKey(bool encrypt, const std::string& b64) {
  MW_TRY_ASSIGN(auto&& data, common::Base64DecodeBytes(b64));
  MW_TRY_ASSIGN(auto&& held, KeptKey());
  middleware::CipherParam param;
  param.PaddingType = middleware::kPkcs5Padding;
  std::lock_guard lk(held->use);
  MW_TRY_ASSIGN(auto&& out,
                encrypt ? held->key->Encrypt(param, data) : held->key->Decrypt(param, data));
  return common::Base64Encode(out);
}

// A step's agreed key replaces the kept one; a failed step clears it.
void KeepKey(const middleware::SessionKeyPtr* key) {
  Replace(&State::key, key ? std::make_shared<HeldKey>(*key) : nullptr);
}

}  // namespace

std::string GetPubKeyData(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<getPubKeyDataResponse> {
    getPubKeyDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    const int kind = req.signflag == 1 ? middleware::CertKindSign : middleware::CertKindCrypt;
    MW_TRY_ASSIGN(auto&& cert,
                  kit::chooseCert(ctx, middleware::GetCerts(kind), Error::Text("没有找到证书")));
    MW_TRY_ASSIGN(auto&& key, cert->GetEccPublicKey());
    getPubKeyDataResponse r;
    r.pubkey = common::Base64Encode(
        middleware::skf::EccPublicKey{256, key.XCoordinate, key.YCoordinate}.GetBytes());
    return r;
  });
}

std::string GenerateAgreementDataWithECC(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<agreementDataResponse> {
    agreementDataRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& local, SignContainer(ctx));
    MW_TRY_ASSIGN(auto&& alg, AgreementAlg(req.alg));
    MW_TRY_ASSIGN(auto&& sponsorId, common::Base64DecodeBytes(req.sponsorid));
    auto begun = middleware::AgreementBegin(*local.container, alg, sponsorId);
    Replace(&State::handle,
            begun ? std::make_shared<HeldHandle>(begun->Handle, local.container->GetDevice())
                  : nullptr);
    MW_TRY(begun);
    agreementDataResponse r;
    r.sponsortemppubkey = common::Base64Encode(begun->TempPubKey.GetBytes());
    return r;
  });
}

std::string GenerateAgreementDataAndKeyWithECC(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<agreementDataAndKeyResponse> {
    agreementDataAndKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& local, SignContainer(ctx));
    MW_TRY_ASSIGN(auto&& alg, AgreementAlg(req.alg));
    MW_TRY_ASSIGN(auto&& sponsorId, common::Base64DecodeBytes(req.sponsorid));
    MW_TRY_ASSIGN(auto&& respondId, common::Base64DecodeBytes(req.respondid));
    MW_TRY_ASSIGN(auto&& sponsorTemp, Blob(req.sponsortemppubkey));
    MW_TRY_ASSIGN(auto&& sponsorPub, Blob(req.sponsorpubkey));
    auto reply = middleware::AgreementResponse(*local.container, alg, sponsorPub, sponsorTemp,
                                               sponsorId, respondId);
    KeepKey(reply ? &reply->Key : nullptr);
    MW_TRY(reply);
    agreementDataAndKeyResponse r;
    r.respondtemppubkey = common::Base64Encode(reply->TempPubKey.GetBytes());
    return r;
  });
}

std::string GenerateKeyWithECC(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<Response> {
    agreementKeyRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& local, SignContainer(ctx));
    MW_TRY_ASSIGN(auto&& respondId, common::Base64DecodeBytes(req.respondid));
    MW_TRY_ASSIGN(auto&& respondTemp, Blob(req.respondtemppubkey));
    MW_TRY_ASSIGN(auto&& respondPub, Blob(req.respondpubkey));
    auto held = Take(&State::handle);
    if (!held) return Fail(kNoHandle);
    // A handle is the library's own of the key that began the agreement: another key's
    // library never sees it.
    if (held->binding.Stale() || held->binding.device != local.container->GetDevice()) {
      return Fail(kit::StaleHandleError());
    }
    auto key = middleware::AgreementEnd(*local.container, held->handle, respondPub, respondTemp,
                                        respondId);
    KeepKey(key ? &*key : nullptr);
    MW_TRY(key);
    return Response{};
  });
}

std::string EncryptWithAgreementKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<ciphertextResponse> {
    plaintextRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& cipher, WithKeptKey(true, req.plaintext));
    ciphertextResponse r;
    r.ciphertext = std::move(cipher);
    return r;
  });
}

std::string DecryptWithAgreementKey(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<plaintextResponse> {
    ciphertextRequest req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& plain, WithKeptKey(false, req.ciphertext));
    plaintextResponse r;
    r.plaintext = std::move(plain);
    return r;
  });
}

void ClearAgreementForTesting() {
  Replace(&State::handle, std::shared_ptr<HeldHandle>());
  Replace(&State::key, std::shared_ptr<HeldKey>());
}

}  // namespace mw::ws::handler::p11
