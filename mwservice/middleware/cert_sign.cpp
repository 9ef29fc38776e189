// The key operations of a certificate on a key: signing, decryption and its login.

#include <functional>
#include <string_view>

#include "mwservice/common/alg.h"
#include "mwservice/common/base64.h"
#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/container_sign.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/login_hooks.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/rsa_key_pair.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/middleware/skf/skf_records.h"

namespace mw::middleware {
namespace {

// Two device types whose login flag the key forgets without telling: they are probed.
constexpr std::string_view kProbedDevices[] = {"KelmoCA数字证书设备-LM",
                                               "KelmoCA数字证书设备-CFCA"};
constexpr std::string_view kProbeText = "314159";
constexpr uint32_t kPrvKeySign = 1;

bool IsRsa(const Cert& c) { return c.Parsed().keyAlgorithm == crypto::KeyAlgorithm::RSA; }

// The driver and the container handle of the certificate's key.
struct Key {
  DriverPtr driver;
  skf::HContainer h = 0;
};

Result<Key> KeyOf(const Cert& c) {
  auto device = c.GetDevice();
  auto container = c.GetContainer();
  if (!device || !container) return Fail(RemovedError());
  return Key{device->Driver(), container->HContainer()};
}

template <class T>
using KeyOp = std::function<Result<T>()>;

// A key operation of an SM2 key: when the key has forgotten the login, the flag is cleared,
// the login hook runs and the operation is asked once more.
template <class T>
Result<T> WithReLogin(Cert& cert, const KeyOp<T>& op) {
  Result<T> first = op();
  if (first || !skf::IsSkfError(first.error(), SAR_USER_NOT_LOGGED_IN)) return first;
  if (auto app = cert.GetApp()) app->SetLogined(false);
  MW_TRY(cert.UILogin());
  return op();
}

Result<Bytes> EccSignLogged(Cert& cert, const Key& key, ByteView e) {
  auto sig = WithReLogin<ECCSIGNATUREBLOB>(cert, [&] { return key.driver->EccSignData(key.h, e); });
  if (!sig) {
    logError("Sign", sig.error());
    return Fail(sig.error());
  }
  return keysign::EccSignatureDer(*sig);
}

Result<Bytes> RsaSign(const Key& key, int signAlg, ByteView digest) {
  MW_TRY_ASSIGN(auto&& info, Container::appendHashOidBeforeHashData(signAlg, digest));
  return key.driver->RsaSignData(key.h, info);
}

Status CheckSignUsage(const Cert& c) {
  if (!(c.KeyUsage() & crypto::kDigitalSignature)) return Fail("证书不是签名证书，不能用于签名");
  return {};
}

bool IsRsaSignAlg(int signAlg) {
  return signAlg == common::kSignSHA1_RSA || signAlg == common::kSignSHA256_RSA;
}

// The SM2 cipher text as the key takes it.
Result<Bytes> SkfCipherBlob(ByteView cipher) {
  MW_TRY_ASSIGN(auto&& parsed, skf::ParseEccCipherText(cipher));
  return parsed.GetBytes("skf");
}

// One key operation that needs the login; only its SAR_USER_NOT_LOGGED_IN answer counts.
bool ProbeSaysLoggedOut(const Cert& c, const Key& key) {
  const ByteView text = crypto::AsBytes(kProbeText);
  Status answer;
  auto keep = [&](const auto& r) { answer = r ? Status{} : Status(Fail(r.error())); };
  if (c.IsSign && !IsRsa(c)) {
    auto e = c.Sm2PreHash(text, {});
    if (!e) return false;
    keep(key.driver->EccSignData(key.h, *e));
  } else if (c.IsSign) {
    auto info = Container::appendHashOidBeforeHashData(common::kSignSHA256_RSA,
                                                       crypto::Digest(crypto::Hash::SHA256, text));
    if (!info) return false;
    keep(key.driver->RsaSignData(key.h, *info));
  } else {
    auto cipher = c.Encrypt(text);
    if (!cipher) return false;
    if (IsRsa(c)) {
      keep(key.driver->RsaPrvKeyDecrypt(key.h, *cipher));
    } else {
      auto blob = SkfCipherBlob(*cipher);
      if (!blob) return false;
      keep(key.driver->PrvKeyDecrypt(key.h, kPrvKeySign, *blob, static_cast<int>(blob->size())));
    }
  }
  return !answer && skf::IsSkfError(answer.error(), SAR_USER_NOT_LOGGED_IN);
}

}  // namespace

Status Cert::UILogin() { return RunCertLogin(shared_from_this()); }

Status Cert::MustLogin() {
  if (IsLogined()) return {};
  return UILogin();
}

Status Cert::Logout() {
  auto app = GetApp();
  if (!app) return Fail(RemovedError());
  return middleware::Logout(*app);
}

// Sign and SignHash: hashed tells that the caller made the digest.
Result<Bytes> Cert::signWith(ByteView in, int signAlg, bool hashed) {
  MW_TRY(CheckSignUsage(*this));
  if (in.empty()) return Fail(hashed ? "HASH不能为空" : "原文不能为空");
  MW_TRY(MustLogin());
  MW_TRY_ASSIGN(auto&& key, KeyOf(*this));
  if (IsSM2()) {
    if (signAlg != common::kSignSM3_SM2) return Fail("证书不支持此签名算法");
    if (hashed) return EccSignLogged(*this, key, in);
    MW_TRY_ASSIGN(auto&& e, Sm2PreHash(in, {}));
    return EccSignLogged(*this, key, e);
  }
  if (IsRsa(*this)) {
    if (!IsRsaSignAlg(signAlg)) return Fail("证书不支持此签名算法");
    if (!hashed) return RsaSign(key, signAlg, crypto::Digest(keysign::RsaHash(signAlg), in));
    MW_TRY(keysign::CheckRsaDigest(signAlg, in));
    return RsaSign(key, signAlg, in);
  }
  return Fail("不支持算法");
}

Result<Bytes> Cert::Sign(ByteView data, int signAlg) { return signWith(data, signAlg, false); }

Result<Bytes> Cert::SignHash(ByteView digest, int signAlg) {
  return signWith(digest, signAlg, true);
}

Result<std::string> Cert::SignString(ByteView data, int signAlg) {
  MW_TRY_ASSIGN(auto&& sig, Sign(data, signAlg));
  return common::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

Result<Bytes> Cert::Decrypt(ByteView cipher) {
  MW_TRY(MustLogin());
  MW_TRY_ASSIGN(auto&& key, KeyOf(*this));
  if (IsSM2()) {
    MW_TRY_ASSIGN(auto&& blob, SkfCipherBlob(cipher));
    return WithReLogin<Bytes>(*this, [&] {
      return key.driver->PrvKeyDecrypt(key.h, kPrvKeySign, blob, static_cast<int>(blob.size()));
    });
  }
  if (IsRsa(*this)) {
    MW_TRY_ASSIGN(auto&& raw, key.driver->RsaPrvKeyDecrypt(key.h, cipher));
    return GetDecryptPkcs1v15(raw);
  }
  return Fail("不支持算法");
}

bool Cert::CheckLogined() {
  auto app = GetApp();
  if (!app || !app->IsLogined()) return false;
  auto key = KeyOf(*this);
  if (!key) return true;
  bool probed = false;
  for (auto name : kProbedDevices) probed = probed || key->driver->DeviceName == name;
  if (!probed || !ProbeSaysLoggedOut(*this, *key)) return true;
  app->SetLogined(false);
  return false;
}

}  // namespace mw::middleware
