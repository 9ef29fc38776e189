#include "mwservice/middleware/key_content.h"

#include "mwservice/middleware/soft_crypto.h"

#include <algorithm>

#include "base/skf/algs.h"
#include "mwservice/crypto/crypto.h"
#include "mwservice/middleware/env.h"
#include "mwservice/middleware/log.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/pin.h"
#include "mwservice/middleware/skf/skf_error.h"

namespace mw::middleware {
namespace {

constexpr uint32_t kRightsUser = 0x10;
constexpr uint32_t kRightsEveryone = 0xFF;

template <class T>
Result<T> Removed() {
  return Fail(RemovedError());
}

void FireChange(const DevicePtr& device, DeviceChangeType type, std::string object) {
  FireEvent(EventDataChange,
            EventDataDataChange{device->Driver()->DeviceName, device, type, std::move(object)});
}

SessionKeyPtr NewKey(skf::HKey h, const DevicePtr& device) {
  return std::make_shared<SessionKey>(h, device);
}

// A not-logged-in answer runs the login hook and the call once more.
Status WithLogin(App& app, const KeyCall& call) {
  return callSkfRetryLogin(app.shared_from_this(), call);
}
Status WithLogin(const Container& c, const KeyCall& call) { return callSkfRetryLogin(c, call); }

// What a container operation needs: the container's device (present) and its driver.
struct Scope {
  DevicePtr device;
  skf::SKFDriver* driver = nullptr;
};
Result<Scope> ScopeOf(const Container& c) {
  auto device = c.GetDevice();
  if (!device || c.HContainer() == 0) return Fail(RemovedError());
  return Scope{device, device->Driver().get()};
}
Result<Scope> ScopeOf(const App& app) {
  auto device = app.GetDevice();
  if (!device || app.HApp() == 0) return Fail(RemovedError());
  return Scope{device, device->Driver().get()};
}

Result<skf::EccCipherText> ToSkfCipher(ByteView cipher) { return skf::ParseEccCipherText(cipher); }

bool AgreementAlg(uint32_t algId) { return base::skf::IsSessionCipher(algId); }
const char kBadAgreementAlg[] = "不支持的对称算法";
const char kBadExtAlg[] = "不支持算法";

Result<Bytes> ExtPreHash(const skf::EccPublicKey& pub, ByteView data) {
  crypto::Sm2Point p;
  auto blob = pub.GetBytes();  // 32-byte coordinates at the end of their 64-byte fields
  std::copy(blob.begin() + 36, blob.begin() + 68, p.x.begin());
  std::copy(blob.begin() + 100, blob.begin() + 132, p.y.begin());
  return crypto::Sm2PreHash(p, crypto::AsBytes(crypto::kSm2DefaultId), data);
}

Bytes Field(const Bytes& v, size_t from, size_t to) {
  return Bytes(v.begin() + static_cast<std::ptrdiff_t>(from),
               v.begin() + static_cast<std::ptrdiff_t>(to));
}

uint32_t U32(const Bytes& v, size_t at) {
  return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 |
         uint32_t{v[at + 3]} << 24;
}

// The message of a PKCS#1 v1.5 encryption block (0x00 0x02, at least eight non-zero filler
// bytes, 0x00), also when the library dropped the leading zero. Every index is checked.
Result<Bytes> UnpadPkcs1v15(ByteView block) {
  size_t i = !block.empty() && block[0] == 0x00 ? 1 : 0;
  if (i >= block.size() || block[i] != 0x02) return Fail("数据填充错误");
  const size_t fillerStart = ++i;
  while (i < block.size() && block[i] != 0x00) ++i;
  if (i >= block.size() || i - fillerStart < 8) return Fail("数据填充错误");
  return Bytes(block.begin() + static_cast<std::ptrdiff_t>(i + 1), block.end());
}

}  // namespace

// --- App -----------------------------------------------------------------------------------

namespace {
// Deletes the file of the name, makes it anew and writes it; once made, a failed write takes
// the new file away again, since the zeros it was made with would read as its content.
Status ReplaceFile(const Scope& s, skf::HApp h, const std::string& fileName, ByteView data,
                   uint32_t rights) {
  MW_TRY_ASSIGN(auto&& names, s.driver->EnumFiles(h));
  if (std::find(names.begin(), names.end(), fileName) != names.end()) {
    MW_TRY(s.driver->DeleteFile(h, fileName));
  }
  MW_TRY(s.driver->CreateFile(h, fileName, static_cast<uint32_t>(data.size()), rights, rights));
  auto written = s.driver->WriteFile(h, fileName, 0, data);
  if (!written) {
    if (auto removed = s.driver->DeleteFile(h, fileName); !removed) {
      logError("WriteFile", removed.error());
    }
  }
  return written;
}
}  // namespace

Status WriteFile(App& app, const std::string& fileName, ByteView data, bool isPrivate) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  // A private file is written only after the user PIN: refused before the file of the name is
  // deleted, which nothing could bring back.
  if (isPrivate && !app.CheckLogined()) return Fail(skf::SkfError(SAR_USER_NOT_LOGGED_IN));
  auto r = ReplaceFile(s, app.HApp(), fileName, data, isPrivate ? kRightsUser : kRightsEveryone);
  if (!r) {
    // The key has dropped the login by itself: the next private write is refused up front.
    if (skf::IsSkfError(r.error(), SAR_USER_NOT_LOGGED_IN)) app.SetLogined(false);
    return r;
  }
  FireChange(s.device, ChangeWriteFile, fileName);
  return {};
}

Result<Bytes> ReadFile(App& app, const std::string& fileName) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  MW_TRY_ASSIGN(auto&& info, s.driver->GetFileInfo(app.HApp(), fileName));
  return s.driver->ReadFile(app.HApp(), fileName, 0, info.FileSize);
}

Status DeleteFile(App& app, const std::string& fileName) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  MW_TRY(s.driver->DeleteFile(app.HApp(), fileName));
  FireChange(s.device, ChangeDeleteFile, fileName);
  return {};
}

Result<bool> ExistFile(App& app, const std::string& fileName) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  MW_TRY_ASSIGN(auto&& names, s.driver->EnumFiles(app.HApp()));
  return std::find(names.begin(), names.end(), fileName) != names.end();
}

Result<ContainerPtr> CreateContainer(App& app, const std::string& containerName) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  skf::HContainer h = 0;
  auto made = WithLogin(app, [&]() -> Status {
    MW_TRY_ASSIGN(auto&& r, s.driver->CreateContainer(app.HApp(), containerName));
    h = r;
    return {};
  });
  MW_TRY(made);
  auto c = app.AddContainer(h, containerName);
  if (!c) {
    s.driver->CloseContainer(h);
    return Removed<ContainerPtr>();
  }
  FireChange(s.device, ChangeCreateContainer, containerName);
  return c;
}

Status Delete(App& app) {
  auto device = app.GetDevice();
  if (!device) return Fail(RemovedError());
  const std::string name = app.AppName();
  MW_TRY(device->Driver()->DeleteApplication(device->HDev(), name));
  device->RemoveApp(name);
  FireChange(device, ChangeDeleteApp, name);
  return {};
}

namespace {
using EpsCall = Result<Bytes> (skf::SKFDriver::*)(skf::HApp, int64_t, uint32_t,
                                                  std::optional<ByteView>, uint32_t,
                                                  std::optional<ByteView>, ByteView, uint32_t);
Result<Bytes> Eps(App& app, EpsCall call, const EpsParam& p, ByteView data) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(app));
  std::optional<ByteView> iv, div;
  if (p.Iv) iv = ByteView(*p.Iv);
  if (p.DivComponent) div = ByteView(*p.DivComponent);
  return (s.driver->*call)(app.HApp(), p.KeyIndex, p.AlgId, iv, p.DivCount, div, data, 0);
}
}  // namespace

Result<Bytes> EpsEncrypt(App& app, const EpsParam& p, ByteView data) {
  return Eps(app, &skf::SKFDriver::EpsEncrypt, p, data);
}
Result<Bytes> EpsDecrypt(App& app, const EpsParam& p, ByteView data) {
  return Eps(app, &skf::SKFDriver::EpsDecrypt, p, data);
}
Result<Bytes> EpsMac(App& app, const EpsParam& p, ByteView data) {
  return Eps(app, &skf::SKFDriver::EpsMac, p, data);
}

// --- Device --------------------------------------------------------------------------------

Result<AppPtr> CreateApp(Device& device, const CreateAppParam& p) {
  auto h =
      device.Driver()->CreateApplication(device.HDev(), p.AppName, p.AdminPin, p.AdminRetryCount,
                                         p.UserPin, p.UserRetryCount, p.CreateFileRights);
  if (!h) {
    logError("CreateApp", h.error());
    return Fail(h.error());
  }
  auto app = device.AddApp(*h, p.AppName);
  FireChange(device.shared_from_this(), ChangeCreateApp, p.AppName);
  return app;
}

Result<SessionKeyPtr> SetSymmKey(Device& device, uint32_t algId, ByteView key) {
  // The library reads as many bytes as the algorithm's key has, whatever was given: a short
  // key is refused here, as the software ciphers refuse it.
  MW_TRY(CheckSymKeyLength(algId, key));
  MW_TRY_ASSIGN(auto&& h, device.Driver()->SetSymmKey(device.HDev(), algId, key));
  return NewKey(h, device.shared_from_this());
}

Result<Bytes> ExtEncrypt(Device& device, int alg, const skf::EccPublicKey& pub, ByteView data) {
  if (alg != kExtAlgSm2) return Fail(kBadExtAlg);
  MW_TRY_ASSIGN(auto&& cipher,
                device.Driver()->ExtECCEncrypt(device.HDev(), pub.ToECCPUBLICKEYBLOB(), data));
  return cipher.GetBytes("asn1");
}

Result<Bytes> ExtDecrypt(Device& device, int alg, const skf::EccPrivateKey& pri, ByteView cipher) {
  if (alg != kExtAlgSm2) return Fail(kBadExtAlg);
  MW_TRY_ASSIGN(auto&& parsed, skf::ParseEccCipherText(cipher));
  MW_TRY_ASSIGN(auto&& blob, pri.ToECCPRIVATEKEYBLOB());
  return device.Driver()->ExtECCDecrypt(device.HDev(), blob, parsed);
}

Result<Bytes> ExtSign(Device& device, int alg, const skf::EccPrivateKey& pri,
                      const skf::EccPublicKey& pub, ByteView data) {
  if (alg != kExtAlgSm2) return Fail(kBadExtAlg);
  MW_TRY_ASSIGN(auto&& e, ExtPreHash(pub, data));
  MW_TRY_ASSIGN(auto&& blob, pri.ToECCPRIVATEKEYBLOB());
  MW_TRY_ASSIGN(auto&& sig, device.Driver()->ExtECCSign(device.HDev(), blob, e));
  return crypto::EncodeSm2Signature(sig.r, sig.s);
}

Status ExtVerify(Device& device, int alg, const skf::EccPublicKey& pub, ByteView data,
                 ByteView signature) {
  if (alg != kExtAlgSm2) return Fail(kBadExtAlg);
  MW_TRY_ASSIGN(auto&& e, ExtPreHash(pub, data));
  MW_TRY_ASSIGN(auto&& rs,
                crypto::DecodeSm2Signature(signature, EnvOf(&device)->enableSM2NegativeSignature));
  MW_TRY_ASSIGN(auto&& blob, skf::CreateECCSIGNATUREBLOB(rs.r, rs.s));
  return device.Driver()->ExtECCVerify(device.HDev(), pub.ToECCPUBLICKEYBLOB(), e, blob);
}

// --- Container -----------------------------------------------------------------------------

namespace {
Status AfterImport(Container& c, const Scope& s, Status result) {
  c.Reload();
  FireChange(s.device, ChangeImportCert, c.ContainerName());
  return result;
}
}  // namespace

Status ImportCert(Container& c, bool sign, ByteView der) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  auto r = WithLogin(c, [&] { return s.driver->ImportCertificate(c.HContainer(), sign, der); });
  return AfterImport(c, s, std::move(r));
}

Status ImportEncryptCert_CFCA(Container& c, const std::string& encCert,
                              const std::string& encPriKey) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  auto r = WithLogin(
      c, [&] { return s.driver->ImportEncryptCert_CFCA(c.HContainer(), encCert, encPriKey); });
  return AfterImport(c, s, std::move(r));
}

Result<KeyPairPublicKey> GenKeyPair(Container& c, int kind, uint32_t bits) {
  if (kind != KeyKindSm2 && kind != KeyKindRsa) return Fail(MError(ErrUnsupportedAlg));
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  KeyPairPublicKey out;
  auto r = WithLogin(c, [&]() -> Status {
    if (kind == KeyKindSm2) {
      MW_TRY_ASSIGN(auto&& pub, s.driver->GenEccKeyPair(c.HContainer()));
      out = skf::EccPublicKeyFromBlob(pub);
    } else {
      MW_TRY_ASSIGN(auto&& pub, s.driver->GenRSAKeyPair(c.HContainer(), bits));
      auto rec = skf::RsaPublicKeyFromBlob(pub);
      rec.AlgID = SGD_RSA;
      out = rec;
    }
    return {};
  });
  MW_TRY(r);
  FireChange(s.device, ChangeGenKeyPair, c.ContainerName());
  return out;
}

Result<skf::RsaPublicKey> GenKeyPairRsa_SHECA(Container& c, uint32_t selector, uint32_t bits) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  skf::RsaPublicKey out;
  auto r = WithLogin(c, [&]() -> Status {
    MW_TRY_ASSIGN(auto&& pub, s.driver->GenRSAKeyPair_SHECA(c.HContainer(), selector, bits));
    out = skf::RsaPublicKeyFromBlob(pub);
    out.AlgID = SGD_RSA;
    return {};
  });
  MW_TRY(r);
  FireChange(s.device, ChangeGenKeyPair, c.ContainerName());
  return out;
}

Status ImportKeyPairSm2(Container& c, const skf::EnvelopedKey& key) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY(s.driver->ImportECCKeyPair(c.HContainer(), key));
  FireChange(s.device, ChangeImportKeyPair, c.ContainerName());
  return {};
}

Status ImportKeyPairRsa(Container& c, uint32_t symAlgId, ByteView wrappedKey,
                        ByteView encryptedPriKey) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  if (auto r = s.driver->ImportRSAKeyPair(c.HContainer(), symAlgId, wrappedKey, encryptedPriKey);
      !r) {
    return r;
  }
  FireChange(s.device, ChangeImportKeyPair, c.ContainerName());
  return {};
}

Status Delete(Container& c) {
  auto app = c.GetApp();
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  if (!app) return Fail(RemovedError());
  const std::string name = c.ContainerName();
  MW_TRY(s.driver->DeleteContainer(app->HApp(), name));
  app->RemoveContainer(name);
  FireChange(s.device, ChangeDeleteContainer, name);
  return {};
}

Result<skf::EccPublicKey> ExportPubKeySm2(Container& c, bool sign) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& blob, s.driver->ExportPublicKey(c.HContainer(), sign));
  return skf::ParseEccPublicKey(blob);
}

Result<skf::RsaPublicKey> ExportPubKeyRsa(Container& c, bool sign) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& blob, s.driver->ExportPublicKey(c.HContainer(), sign));
  if (blob.size() < sizeof(RSAPUBLICKEYBLOB)) return Fail("数据长度错误");
  skf::RsaPublicKey k;
  k.AlgID = U32(blob, 0);
  k.BitLen = U32(blob, 4);
  k.Modulus = Field(blob, 8, 264);
  k.PublicExponent = Field(blob, 264, 268);
  return k;
}

Result<SessionKeyPtr> ImportSessionKey(Container& c, uint32_t algId, int wrapKind,
                                       ByteView wrapped) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  Bytes data(wrapped.begin(), wrapped.end());
  if (wrapKind == KeyKindSm2) {
    MW_TRY_ASSIGN(auto&& cipher, ToSkfCipher(wrapped));
    MW_TRY_ASSIGN(auto&& skfForm, cipher.GetBytes("skf"));
    data = std::move(skfForm);
  }
  MW_TRY_ASSIGN(auto&& h, s.driver->ImportSessionKey(c.HContainer(), algId, data));
  return NewKey(h, s.device);
}

Result<SessionKeyPtr> SetSymmKey(Container& c, uint32_t algId, ByteView key) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  return SetSymmKey(*s.device, algId, key);
}

Result<ExportedKey> ExportSessionKey(Container& c, uint32_t algId, int kind,
                                     const RecipientKey& key, std::string_view format) {
  if (kind != KeyKindSm2 && kind != KeyKindRsa) return Fail(MError(ErrUnsupportedAlg));
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  if (kind == KeyKindSm2) {
    MW_TRY_ASSIGN(auto&& rec, EccRecipient(key));
    MW_TRY_ASSIGN(auto&& made, s.driver->EccExportSessionKey(c.HContainer(), algId, rec));
    auto sk = NewKey(made.Key, s.device);
    auto wrapped = made.Cipher.GetBytes(format);
    if (!wrapped) {
      sk->Close();  // nobody could use a key whose wrapping is lost
      return Fail(wrapped.error());
    }
    return ExportedKey{std::move(*wrapped), sk};
  }
  MW_TRY_ASSIGN(auto&& blob, RsaRecipient(key));
  MW_TRY_ASSIGN(auto&& made, s.driver->RsaExportSessionKey(c.HContainer(), algId, blob));
  return ExportedKey{std::move(made.Wrapped), NewKey(made.Key, s.device)};
}

Result<SessionKeyPtr> GenerateKey(Container& c, uint32_t algId) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& h, s.driver->GenerateKey(c.HContainer(), algId));
  return NewKey(h, s.device);
}

Result<AgreementStart> AgreementBegin(Container& c, uint32_t algId, ByteView sponsorId) {
  if (!AgreementAlg(algId)) return Fail(kBadAgreementAlg);
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  ECCPUBLICKEYBLOB temp{};
  MW_TRY_ASSIGN(auto&& h,
                s.driver->GenerateAgreementDataWithECC(c.HContainer(), algId, temp, sponsorId));
  MW_TRY_ASSIGN(auto&& pub, skf::ParseEccPublicKey(skf::EccPublicKeyFromBlob(temp).GetBytes()));
  return AgreementStart{h, std::move(pub)};
}

Result<AgreementReply> AgreementResponse(Container& c, uint32_t algId,
                                         const skf::EccPublicKey& sponsorPubKey,
                                         const skf::EccPublicKey& sponsorTempPubKey,
                                         ByteView sponsorId, ByteView responderId) {
  if (!AgreementAlg(algId)) return Fail(kBadAgreementAlg);
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  ECCPUBLICKEYBLOB temp{};
  MW_TRY_ASSIGN(auto&& h,
                s.driver->GenerateAgreementDataAndKeyWithECC(
                    c.HContainer(), algId, sponsorPubKey.ToECCPUBLICKEYBLOB(),
                    sponsorTempPubKey.ToECCPUBLICKEYBLOB(), temp, responderId, sponsorId));
  MW_TRY_ASSIGN(auto&& pub, skf::ParseEccPublicKey(skf::EccPublicKeyFromBlob(temp).GetBytes()));
  return AgreementReply{NewKey(h, s.device), std::move(pub)};
}

Result<SessionKeyPtr> AgreementEnd(Container& c, skf::HHandle agreement,
                                   const skf::EccPublicKey& responderPubKey,
                                   const skf::EccPublicKey& responderTempPubKey,
                                   ByteView responderId) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& h, s.driver->GenerateKeyWithECC(
                              agreement, responderPubKey.ToECCPUBLICKEYBLOB(),
                              responderTempPubKey.ToECCPUBLICKEYBLOB(), responderId));
  return NewKey(h, s.device);
}

Status EpsImportSymmKey(Container& c, int64_t keyIndex, ByteView wrappedKey) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& cipher, ToSkfCipher(wrappedKey));
  MW_TRY_ASSIGN(auto&& skfForm, cipher.GetBytes("skf"));
  return s.driver->EpsImportSymmKey(c.HContainer(), keyIndex, skfForm, 0);
}

Result<Bytes> DecryptRsa_SHECA(Container& c, ByteView cipher, uint8_t flag) {
  MW_TRY_ASSIGN(auto&& s, ScopeOf(c));
  MW_TRY_ASSIGN(auto&& block, s.driver->RsaDecrypt_SHECA(c.HContainer(), cipher, flag));
  return UnpadPkcs1v15(block);
}

Result<Bytes> EncryptPubKeyRsa(ByteView data, const skf::RsaPublicKey& key) {
  auto n = key.ToRsaPublicKey();
  crypto::RsaPublicKey pub;
  pub.modulus = n.Modulus;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto b = static_cast<uint8_t>(n.Exponent >> shift);
    if (b != 0 || !pub.exponent.empty()) pub.exponent.push_back(b);
  }
  return crypto::RsaEncrypt(pub, data);
}

}  // namespace mw::middleware
