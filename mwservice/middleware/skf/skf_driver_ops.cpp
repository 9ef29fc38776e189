// The SKF operations of SKFDriver, roughly in the order of GM/T 0016.

#include <string.h>

#include <thread>

#include "mwservice/middleware/skf/skf_driver.h"
#include "mwservice/middleware/skf/skf_driver_internal.h"
#include "mwservice/middleware/skf/skf_loader.h"

namespace mw::middleware::skf {

using namespace detail;
namespace n = native;

namespace {

std::atomic<int64_t> g_readFileRetryMs{2000};

constexpr ULONG kSm2AlgId = 0x00020100;
constexpr size_t kExportedKeyBlobLen = 196;  // a cipher blob with room for a 32-byte key

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

void SKFDriver::SetReadFileRetryDelayForTesting(std::chrono::milliseconds d) {
  g_readFileRetryMs.store(d.count());
}

// --- Devices -------------------------------------------------------------------------------

Result<HDev> SKFDriver::ConnectDev(const std::string& devName) {
  void* h = nullptr;
  ULONG rc =
      run("ConnectDev", "devName=" + devName, [&] { return n::connectDev(Id(), In(devName), &h); });
  MW_TRY(check("ConnectDev", rc));
  log("ConnectDev", Format("HDev %zu", U(h)));
  return U(h);
}

Status SKFDriver::DisConnectDev(HDev dev) {
  return check("DisConnectDev",
               run("DisConnectDev", "", [&] { return n::disConnectDev(Id(), H(dev)); }), "OK");
}

Result<uint32_t> SKFDriver::GetDevState(const std::string& devName) {
  ULONG state = 0;
  logDebug("GetDevState enter", "");
  ULONG rc = n::getDevState(Id(), In(devName), &state);
  logDebug("GetDevState leave", Format("ret=0x%x,status=%u", rc, state));
  MW_TRY(check("GetDevState", rc));
  return state;
}

Status SKFDriver::SetLabel(HDev dev, const std::string& label) {
  return check("SetLabel", run("SetLabel", "label=" + label,
                               [&] { return n::setLabel(Id(), H(dev), In(label)); }));
}

Result<DEVINFO> SKFDriver::GetDevInfo(HDev dev) {
  DEVINFO info{};
  ULONG rc = run("GetDevInfo", "", [&] { return n::getDevInfo(Id(), H(dev), &info); });
  MW_TRY(check("GetDevInfo", rc));
  return info;
}

Status SKFDriver::DevAuth(HDev dev, ByteView authData) {
  if (authData.empty()) return Fail(refuse("DevAuth", "", "认证数据为空"));
  return check("DevAuth", run("DevAuth", "", [&] {
                 return n::devAuth(Id(), H(dev), In(authData), ULONG(authData.size()));
               }));
}

// --- PINs ----------------------------------------------------------------------------------

Result<uint32_t> SKFDriver::ChangePIN(HApp app, uint32_t pinType, const std::string& oldPin,
                                      const std::string& newPin) {
  ULONG retry = 0;
  ULONG rc = run("ChangePIN", "", [&] {
    return n::changePIN(Id(), H(app), pinType, In(oldPin), In(newPin), &retry);
  });
  MW_TRY(check("ChangePIN", rc));
  return retry;
}

Result<PinInfo> SKFDriver::GetPINInfo(HApp app, uint32_t pinType) {
  ULONG maxRetry = 0, remain = 0;
  BOOL def = 0;
  ULONG rc = run("GetPINInfo", "",
                 [&] { return n::getPINInfo(Id(), H(app), pinType, &maxRetry, &remain, &def); });
  MW_TRY(check("GetPINInfo", rc));
  return PinInfo{maxRetry, remain, def == 1};
}

Result<uint32_t> SKFDriver::UnblockPIN(HApp app, const std::string& adminPin,
                                       const std::string& newPin) {
  ULONG retry = 0;
  ULONG rc = run("UnblockPIN", "",
                 [&] { return n::unblockPIN(Id(), H(app), In(adminPin), In(newPin), &retry); });
  MW_TRY(check("UnblockPIN", rc));
  return retry;
}

Result<std::string> SKFDriver::UnblockPIN_Challenge_CFCA(HApp app) {
  Bytes buf(256, 0);
  ULONG len = ULONG(buf.size());
  ULONG rc = run("UnblockPIN_Challenge_CFCA", "", [&] {
    return n::unblockPIN_Challenge_CFCA(Id(), H(app), reinterpret_cast<LPSTR>(buf.data()), &len);
  });
  MW_TRY(check("UnblockPIN_Challenge_CFCA", rc));
  MW_TRY_ASSIGN(auto&& out, trimmed("UnblockPIN_Challenge_CFCA", std::move(buf), len));
  return std::string(out.begin(), out.end());
}

Status SKFDriver::UnblockPIN_Auth_CFCA(HApp app, const std::string& authCode) {
  return check("UnblockPIN_Auth_CFCA", run("UnblockPIN_Auth_CFCA", "", [&] {
                 return n::unblockPIN_Auth_CFCA(Id(), H(app), In(authCode));
               }));
}

VerifyPinResult SKFDriver::VerifyPIN(HApp app, uint32_t pinType, const std::string& pin) {
  VerifyPinResult r;
  ULONG retry = 0xFFFFFFFF;
  ULONG rc =
      run("VerifyPIN", "", [&] { return n::verifyPIN(Id(), H(app), pinType, In(pin), &retry); });
  r.RetryCount = retry;
  r.Err = check("VerifyPIN", rc, "OK");
  return r;
}

Status SKFDriver::ClearSecureState(HApp app) {
  return check("ClearSecureState",
               run("ClearSecureState", "", [&] { return n::clearSecureState(Id(), H(app)); }),
               "OK");
}

// --- Applications --------------------------------------------------------------------------

Result<HApp> SKFDriver::CreateApplication(HDev dev, const std::string& appName,
                                          const std::string& adminPin, uint32_t adminPinRetryCount,
                                          const std::string& userPin, uint32_t userPinRetryCount,
                                          uint32_t createFileRights) {
  void* h = nullptr;
  ULONG rc = run("CreateApplication", "appName=" + appName, [&] {
    return n::createApplication(Id(), H(dev), In(appName), In(adminPin), adminPinRetryCount,
                                In(userPin), userPinRetryCount, createFileRights, &h);
  });
  MW_TRY(check("CreateApplication", rc, "OK"));
  return U(h);
}

Status SKFDriver::DeleteApplication(HDev dev, const std::string& appName) {
  return check("DeleteApplication",
               run("DeleteApplication", "appName=" + appName,
                   [&] { return n::deleteApplication(Id(), H(dev), In(appName)); }),
               "OK");
}

Result<HApp> SKFDriver::OpenApplication(HDev dev, const std::string& appName) {
  void* h = nullptr;
  ULONG rc = run("OpenApplication", "appName=" + appName,
                 [&] { return n::openApplication(Id(), H(dev), In(appName), &h); });
  MW_TRY(check("OpenApplication", rc));
  log("OpenApplication", Format("HApp %zu", U(h)));
  return U(h);
}

Status SKFDriver::CloseApplication(HApp app) {
  return check("CloseApplication",
               run("CloseApplication", "", [&] { return n::closeApplication(Id(), H(app)); }),
               "OK");
}

// --- Files ---------------------------------------------------------------------------------

Status SKFDriver::CreateFile(HApp app, const std::string& fileName, uint32_t size,
                             uint32_t readRights, uint32_t writeRights) {
  return check("CreateFile", run("CreateFile", "fileName=" + fileName, [&] {
                 return n::createFile(Id(), H(app), In(fileName), size, readRights, writeRights);
               }));
}

Status SKFDriver::DeleteFile(HApp app, const std::string& fileName) {
  return check("DeleteFile", run("DeleteFile", "fileName=" + fileName,
                                 [&] { return n::deleteFile(Id(), H(app), In(fileName)); }));
}

Result<FILEATTRIBUTE> SKFDriver::GetFileInfo(HApp app, const std::string& fileName) {
  FILEATTRIBUTE info{};
  ULONG rc = run("GetFileInfo", "fileName=" + fileName,
                 [&] { return n::getFileInfo(Id(), H(app), In(fileName), &info); });
  MW_TRY(check("GetFileInfo", rc));
  return info;
}

Result<Bytes> SKFDriver::ReadFile(HApp app, const std::string& fileName, uint32_t offset,
                                  uint32_t size) {
  Bytes buf(size == 0 ? 1 : size, 0);
  ULONG len = 0;
  std::string enter = Format("fileName=%s,offset=%u,size=%u", fileName.c_str(), offset, size);
  auto once = [&] {
    len = ULONG(buf.size());
    return run("ReadFile", enter, [&] {
      return n::readFile(Id(), H(app), In(fileName), offset, size, buf.data(), &len);
    });
  };
  ULONG rc = once();
  if (rc != SAR_OK && DriverName == "FTKey") {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_readFileRetryMs.load()));
    logDebug("ReadFile", "retry one time");
    rc = once();
  }
  MW_TRY(check("ReadFile", rc));
  return trimmed("ReadFile", std::move(buf), len);
}

Status SKFDriver::WriteFile(HApp app, const std::string& fileName, uint32_t offset, ByteView data) {
  std::string enter = "fileName=" + fileName;
  if (data.empty()) return Fail(refuse("WriteFile", enter, "写入数据为空"));
  return check("WriteFile", run("WriteFile", enter, [&] {
                 return n::writeFile(Id(), H(app), In(fileName), offset, In(data),
                                     ULONG(data.size()));
               }));
}

// --- Containers ----------------------------------------------------------------------------

Result<HContainer> SKFDriver::CreateContainer(HApp app, const std::string& containerName) {
  void* h = nullptr;
  ULONG rc = run("CreateContainer", "containerName=" + containerName,
                 [&] { return n::createContainer(Id(), H(app), In(containerName), &h); });
  MW_TRY(check("CreateContainer", rc, "OK"));
  return U(h);
}

Status SKFDriver::DeleteContainer(HApp app, const std::string& containerName) {
  return check("DeleteContainer",
               run("DeleteContainer", "containerName=" + containerName,
                   [&] { return n::deleteContainer(Id(), H(app), In(containerName)); }),
               "OK");
}

Result<HContainer> SKFDriver::OpenContainer(HApp app, const std::string& containerName) {
  void* h = nullptr;
  ULONG rc = run("OpenContainer", "containerName=" + containerName,
                 [&] { return n::openContainer(Id(), H(app), In(containerName), &h); });
  MW_TRY(check("OpenContainer", rc));
  log("OpenContainer", Format("HContainer %zu", U(h)));
  return U(h);
}

Status SKFDriver::CloseContainer(HContainer container) {
  return check("CloseContainer",
               run("CloseContainer", "", [&] { return n::closeContainer(Id(), H(container)); }),
               "OK");
}

Result<uint32_t> SKFDriver::GetContainerType(HContainer container) {
  ULONG type = 0;
  ULONG rc =
      run("GetContainerType", "", [&] { return n::getContainerType(Id(), H(container), &type); });
  MW_TRY(check("getContainerType", rc));
  return type;
}

// --- Keys and cryptography -----------------------------------------------------------------

Result<Bytes> SKFDriver::GenRandom(HDev dev, int count) {
  std::string enter = Format("len=%d", count);
  if (count < 1) return Fail(refuse("GenRandom", enter, "随机数长度必须大于0"));
  Bytes buf(static_cast<size_t>(count), 0);
  ULONG rc = run("GenRandom", enter,
                 [&] { return n::genRandom(Id(), H(dev), buf.data(), ULONG(buf.size())); });
  MW_TRY(check("GenRandom", rc));
  return buf;
}

Result<RSAPUBLICKEYBLOB> SKFDriver::GenRSAKeyPair(HContainer container, uint32_t bitsLen) {
  RSAPUBLICKEYBLOB blob{};
  ULONG rc = run("GenRSAKeyPair", Format("bitsLen=%u", bitsLen),
                 [&] { return n::genRSAKeyPair(Id(), H(container), bitsLen, &blob); });
  MW_TRY(check("GenRSAKeyPair", rc));
  return blob;
}

Status SKFDriver::ImportRSAKeyPair(HContainer container, uint32_t symAlgId, ByteView wrappedKey,
                                   ByteView encryptedKeyPair) {
  if (wrappedKey.empty() || encryptedKeyPair.empty()) {
    return Fail(refuse("ImportRSAKeyPair", "", "密钥数据为空"));
  }
  return check("ImportRSAKeyPair", run("ImportRSAKeyPair", "", [&] {
                 return n::importRSAKeyPair(Id(), H(container), symAlgId, In(wrappedKey),
                                            ULONG(wrappedKey.size()), In(encryptedKeyPair),
                                            ULONG(encryptedKeyPair.size()));
               }));
}

Result<Bytes> SKFDriver::RsaSignData(HContainer container, ByteView data) {
  if (data.empty()) return Fail(refuse("RsaSignData", "", "签名数据为空"));
  Bytes sig(1024, 0);
  ULONG len = ULONG(sig.size());
  ULONG rc = run("RsaSignData", "", [&] {
    return n::rsaSignData(Id(), H(container), In(data), ULONG(data.size()), sig.data(), &len);
  });
  MW_TRY(check("RsaSignData", rc));
  return trimmed("RsaSignData", std::move(sig), len);
}

Result<WrappedSessionKey> SKFDriver::RsaExportSessionKey(HContainer container, uint32_t algId,
                                                         const RSAPUBLICKEYBLOB& pubKey) {
  RSAPUBLICKEYBLOB pub = pubKey;
  Bytes buf(512, 0);
  ULONG len = ULONG(buf.size());
  void* key = nullptr;
  ULONG rc = run("RsaExportSessionKey", "", [&] {
    return n::rsaExportSessionKey(Id(), H(container), algId, &pub, buf.data(), &len, &key);
  });
  MW_TRY(check("RsaExportSessionKey", rc));
  MW_TRY_ASSIGN(auto&& out, trimmed("RsaExportSessionKey", std::move(buf), len));
  return WrappedSessionKey{std::move(out), U(key)};
}

Result<ECCPUBLICKEYBLOB> SKFDriver::GenEccKeyPair(HContainer container) {
  ECCPUBLICKEYBLOB blob{};
  ULONG rc = run("GenEccKeyPair", "",
                 [&] { return n::genECCKeyPair(Id(), H(container), kSm2AlgId, &blob); });
  MW_TRY(check("GenEccKeyPair", rc));
  return blob;
}

Status SKFDriver::ImportECCKeyPair(HContainer container, const EnvelopedKey& key) {
  auto bytes = key.GetBytes();
  if (!bytes) return Fail(refuse("ImportECCKeyPair", "", bytes.error().What()));
  return check("ImportECCKeyPair", run("ImportECCKeyPair", "", [&] {
                 return n::importECCKeyPair(Id(), H(container),
                                            reinterpret_cast<PENVELOPEDKEYBLOB>(bytes->data()));
               }));
}

Result<ECCSIGNATUREBLOB> SKFDriver::EccSignData(HContainer container, ByteView digest) {
  if (digest.empty()) return Fail(refuse("EccSignData", "", "签名数据为空"));
  ECCSIGNATUREBLOB sig{};
  ULONG rc = run("EccSignData", "", [&] {
    return n::eccSignData(Id(), H(container), In(digest), ULONG(digest.size()), &sig);
  });
  MW_TRY(check("EccSignData", rc, "OK"));
  return sig;
}

Result<EccCipherText> SKFDriver::exportSessionKeyBlob(
    std::string_view name, const std::function<ULONG(PECCCIPHERBLOB)>& call) {
  // Room for a 32-byte key; the cipher-length word tells the library so.
  Bytes blob(kExportedKeyBlobLen, 0);
  blob[160] = 32;
  ULONG rc = run(name, "", [&] { return call(reinterpret_cast<PECCCIPHERBLOB>(blob.data())); });
  MW_TRY(check(name, rc));
  return ParseEccCipherText(blob);
}

Result<ExportedSessionKey> SKFDriver::EccExportSessionKey(HContainer container, uint32_t algId,
                                                          const EccPublicKey& pubKey) {
  ECCPUBLICKEYBLOB pub = pubKey.ToECCPUBLICKEYBLOB();
  void* key = nullptr;
  auto cipher = exportSessionKeyBlob("EccExportSessionKey", [&](PECCCIPHERBLOB out) {
    return n::eccExportSessionKey(Id(), H(container), algId, &pub, out, &key);
  });
  MW_TRY(cipher);
  return ExportedSessionKey{std::move(*cipher), U(key)};
}

Result<EccCipherText> SKFDriver::EccExportSessionKeyByHandle(HKey key, const EccPublicKey& pubKey) {
  ECCPUBLICKEYBLOB pub = pubKey.ToECCPUBLICKEYBLOB();
  return exportSessionKeyBlob("EccExportSessionKeyByHandle", [&](PECCCIPHERBLOB out) {
    return n::eccExportSessionKeyByHandle(Id(), H(key), &pub, out);
  });
}

Result<EccCipherText> SKFDriver::ExtECCEncrypt(HDev dev, const ECCPUBLICKEYBLOB& pubKey,
                                               ByteView plain) {
  if (plain.empty()) return Fail(refuse("ExtECCEncrypt", "", "加密数据为空"));
  ECCPUBLICKEYBLOB pub = pubKey;
  Bytes blob(plain.size() + kEccCipherHeaderLen, 0);
  ULONG rc = run("ExtECCEncrypt", "", [&] {
    return n::extECCEncrypt(Id(), H(dev), &pub, In(plain), ULONG(plain.size()),
                            reinterpret_cast<PECCCIPHERBLOB>(blob.data()));
  });
  MW_TRY(check("ExtECCEncrypt", rc));
  return ParseEccCipherText(blob);
}

Result<Bytes> SKFDriver::ExtECCDecrypt(HDev dev, const ECCPRIVATEKEYBLOB& priKey,
                                       const EccCipherText& cipher) {
  if (cipher.CipherLen == 0 || cipher.Cipher.empty()) {
    return Fail(refuse("ExtECCDecrypt", "", "密文长度为0"));
  }
  auto blob = cipher.GetBytes("skf");
  if (!blob) return Fail(refuse("ExtECCDecrypt", "", blob.error().What()));
  ECCPRIVATEKEYBLOB pri = priKey;
  Bytes plain(cipher.Cipher.size(), 0);
  ULONG len = ULONG(plain.size());
  ULONG rc = run("ExtECCDecrypt", "", [&] {
    return n::extECCDecrypt(Id(), H(dev), &pri, reinterpret_cast<PECCCIPHERBLOB>(blob->data()),
                            plain.data(), &len);
  });
  explicit_bzero(&pri, sizeof pri);  // a copy of a private key
  MW_TRY(check("ExtECCDecrypt", rc));
  return trimmed("ExtECCDecrypt", std::move(plain), len);
}

Result<ECCSIGNATUREBLOB> SKFDriver::ExtECCSign(HDev dev, const ECCPRIVATEKEYBLOB& priKey,
                                               ByteView data) {
  if (data.empty()) return Fail(refuse("ExtECCSign", "", "签名数据为空"));
  ECCPRIVATEKEYBLOB pri = priKey;
  ECCSIGNATUREBLOB sig{};
  ULONG rc = run("ExtECCSign", "", [&] {
    return n::extECCSign(Id(), H(dev), &pri, In(data), ULONG(data.size()), &sig);
  });
  explicit_bzero(&pri, sizeof pri);  // a copy of a private key
  MW_TRY(check("ExtECCSign", rc));
  return sig;
}

Status SKFDriver::ExtECCVerify(HDev dev, const ECCPUBLICKEYBLOB& pubKey, ByteView data,
                               const ECCSIGNATUREBLOB& signature) {
  if (data.empty()) return Fail(refuse("ExtECCVerify", "", "验签数据为空"));
  ECCPUBLICKEYBLOB pub = pubKey;
  ECCSIGNATUREBLOB sig = signature;
  return check("ExtECCVerify", run("ExtECCVerify", "", [&] {
                 return n::extECCVerify(Id(), H(dev), &pub, In(data), ULONG(data.size()), &sig);
               }));
}

Result<HHandle> SKFDriver::GenerateAgreementDataWithECC(HContainer container, uint32_t algId,
                                                        ECCPUBLICKEYBLOB& tempPubKey, ByteView id) {
  if (id.empty()) return Fail(refuse("GenerateAgreementDataWithECC", "", "ID为空"));
  tempPubKey = ECCPUBLICKEYBLOB{};
  void* h = nullptr;
  ULONG rc = run("GenerateAgreementDataWithECC", "", [&] {
    return n::generateAgreementDataWithECC(Id(), H(container), algId, &tempPubKey, In(id),
                                           ULONG(id.size()), &h);
  });
  MW_TRY(check("GenerateAgreementDataWithECC", rc));
  return U(h);
}

Result<HKey> SKFDriver::GenerateKeyWithECC(HHandle agreement, const ECCPUBLICKEYBLOB& pubKey,
                                           const ECCPUBLICKEYBLOB& tempPubKey, ByteView id) {
  if (id.empty()) return Fail(refuse("GenerateKeyWithECC", "", "ID为空"));
  ECCPUBLICKEYBLOB pub = pubKey, temp = tempPubKey;
  void* h = nullptr;
  ULONG rc = run("GenerateKeyWithECC", "", [&] {
    return n::generateKeyWithECC(Id(), H(agreement), &pub, &temp, In(id), ULONG(id.size()), &h);
  });
  MW_TRY(check("GenerateKeyWithECC", rc));
  return U(h);
}

Result<HKey> SKFDriver::GenerateAgreementDataAndKeyWithECC(
    HContainer container, uint32_t algId, const ECCPUBLICKEYBLOB& sponsorPubKey,
    const ECCPUBLICKEYBLOB& sponsorTempPubKey, ECCPUBLICKEYBLOB& tempPubKey, ByteView id,
    ByteView sponsorId) {
  if (id.empty() || sponsorId.empty()) {
    return Fail(refuse("GenerateAgreementDataAndKeyWithECC", "", "ID为空"));
  }
  ECCPUBLICKEYBLOB sp = sponsorPubKey, st = sponsorTempPubKey;
  tempPubKey = ECCPUBLICKEYBLOB{};
  void* h = nullptr;
  ULONG rc = run("GenerateAgreementDataAndKeyWithECC", "", [&] {
    return n::generateAgreementDataAndKeyWithECC(Id(), H(container), algId, &sp, &st, &tempPubKey,
                                                 In(id), ULONG(id.size()), In(sponsorId),
                                                 ULONG(sponsorId.size()), &h);
  });
  MW_TRY(check("GenerateAgreementDataAndKeyWithECC", rc));
  return U(h);
}

Result<Bytes> SKFDriver::PrvKeyDecrypt(HContainer container, uint32_t keySpec, ByteView cipherBlob,
                                       int outSize) {
  if (cipherBlob.empty()) return Fail(refuse("PrvKeyDecrypt", "", "密文为空"));
  if (outSize < 1) return Fail(refuse("PrvKeyDecrypt", "", "输出长度必须大于0"));
  Bytes plain(static_cast<size_t>(outSize), 0);
  ULONG len = ULONG(plain.size());
  ULONG rc = run("PrvKeyDecrypt", "", [&] {
    return n::prvKeyDecrypt(Id(), H(container), keySpec,
                            reinterpret_cast<PECCCIPHERBLOB>(In(cipherBlob)), plain.data(), &len);
  });
  MW_TRY(check("PrvKeyDecrypt", rc));
  return trimmed("PrvKeyDecrypt", std::move(plain), len);
}

Result<HKey> SKFDriver::ImportSessionKey(HContainer container, uint32_t algId, ByteView wrapped) {
  if (wrapped.empty()) return Fail(refuse("ImportSessionKey", "", "会话密钥为空"));
  void* h = nullptr;
  ULONG rc = run("ImportSessionKey", "", [&] {
    return n::importSessionKey(Id(), H(container), algId, In(wrapped), ULONG(wrapped.size()), &h);
  });
  MW_TRY(check("ImportSessionKey", rc));
  return U(h);
}

Result<HKey> SKFDriver::SetSymmKey(HDev dev, uint32_t algId, ByteView key) {
  if (key.empty()) return Fail(refuse("SetSymmKey", "", "密钥为空"));
  void* h = nullptr;
  ULONG rc = run("SetSymmKey", "", [&] { return n::setSymmKey(Id(), H(dev), In(key), algId, &h); });
  MW_TRY(check("SetSymmKey", rc));
  return U(h);
}

Status SKFDriver::EncryptInit(HKey key, const BLOCKCIPHERPARAM& param) {
  return check("EncryptInit",
               run("EncryptInit", "", [&] { return n::encryptInit(Id(), H(key), param); }));
}

Status SKFDriver::DecryptInit(HKey key, const BLOCKCIPHERPARAM& param) {
  return check("DecryptInit",
               run("DecryptInit", "", [&] { return n::decryptInit(Id(), H(key), param); }));
}

Result<Bytes> SKFDriver::EncryptUpdate(HKey key, ByteView data) {
  if (data.empty()) return Fail(refuse("EncryptUpdate", "", "加密数据为空"));
  Bytes out(data.size() + 64, 0);
  ULONG len = ULONG(out.size());
  ULONG rc = run("EncryptUpdate", "", [&] {
    return n::encryptUpdate(Id(), H(key), In(data), ULONG(data.size()), out.data(), &len);
  });
  MW_TRY(check("EncryptUpdate", rc));
  return trimmed("EncryptUpdate", std::move(out), len);
}

Result<Bytes> SKFDriver::DecryptUpdate(HKey key, ByteView data) {
  if (data.empty()) return Fail(refuse("DecryptUpdate", "", "解密数据为空"));
  Bytes out(data.size(), 0);
  ULONG len = ULONG(out.size());
  ULONG rc = run("DecryptUpdate", "", [&] {
    return n::decryptUpdate(Id(), H(key), In(data), ULONG(data.size()), out.data(), &len);
  });
  MW_TRY(check("DecryptUpdate", rc));
  return trimmed("DecryptUpdate", std::move(out), len);
}

Result<Bytes> SKFDriver::EncryptFinal(HKey key) {
  Bytes out(32, 0);
  ULONG len = ULONG(out.size());
  ULONG rc =
      run("EncryptFinal", "", [&] { return n::encryptFinal(Id(), H(key), out.data(), &len); });
  MW_TRY(check("EncryptFinal", rc));
  return trimmed("EncryptFinal", std::move(out), len);
}

Result<Bytes> SKFDriver::DecryptFinal(HKey key) {
  Bytes out(32, 0);
  ULONG len = ULONG(out.size());
  ULONG rc =
      run("DecryptFinal", "", [&] { return n::decryptFinal(Id(), H(key), out.data(), &len); });
  MW_TRY(check("DecryptFinal", rc));
  return trimmed("DecryptFinal", std::move(out), len);
}

Status SKFDriver::CloseHandle(HHandle handle) {
  return check("CloseHandle",
               run("CloseHandle", "", [&] { return n::closeHandle(Id(), H(handle)); }));
}

// --- Certificates and public keys ----------------------------------------------------------

Status SKFDriver::ImportCertificate(HContainer container, bool sign, ByteView der) {
  std::string enter = std::string("signFlag=") + Bool(sign);
  if (der.empty()) return Fail(refuse("ImportCertificate", enter, "证书为空"));
  return check("ImportCertificate", run("ImportCertificate", enter, [&] {
                 return n::importCertificate(Id(), H(container), sign ? TRUE : FALSE, In(der),
                                             ULONG(der.size()));
               }));
}

Result<Bytes> SKFDriver::ExportCertificate(HContainer container, bool sign) {
  Bytes buf(4096, 0);
  ULONG len = ULONG(buf.size());
  ULONG rc =
      run("ExportCertificate", Format("HContainer=%zu, isSign=%s", container, Bool(sign)), [&] {
        return n::exportCertificate(Id(), H(container), sign ? TRUE : FALSE, buf.data(), &len);
      });
  MW_TRY(check("ExportCertificate", rc));
  auto out = trimmed("ExportCertificate", std::move(buf), len);
  if (out) log("ExportCertificate", sign ? "SignCert OK" : "CryptCert OK");
  return out;
}

Result<Bytes> SKFDriver::ExportPublicKey(HContainer container, bool sign) {
  Bytes buf(4096, 0);
  ULONG len = ULONG(buf.size());
  ULONG rc = run("ExportPublicKey", "", [&] {
    return n::exportPublicKey(Id(), H(container), sign ? TRUE : FALSE, buf.data(), &len);
  });
  MW_TRY(check("ExportPublicKey", rc));
  auto out = trimmed("ExportPublicKey", std::move(buf), len);
  if (out) log("ExportPublicKey", "OK");
  return out;
}

Result<Bytes> SKFDriver::RsaPrvKeyDecrypt(HContainer container, ByteView cipher) {
  if (cipher.empty()) return Fail(refuse("RsaPrvKeyDecrypt", "dataLen=0", "密文为空"));
  return lengthQuery("RsaPrvKeyDecrypt", true, [&](BYTE* out, ULONG* len) {
    return n::rsaPrvKeyDecrypt(Id(), H(container), In(cipher), ULONG(cipher.size()), out, len);
  });
}

Result<HKey> SKFDriver::GenerateKey(HContainer container, uint32_t algId) {
  void* h = nullptr;
  ULONG rc = run("GenerateKey", "", [&] { return n::generateKey(Id(), H(container), algId, &h); });
  MW_TRY(check("GenerateKey", rc));
  return U(h);
}

Result<Bytes> SKFDriver::RsaExportSessionKeyByHandle(HKey key, const RSAPUBLICKEYBLOB& pubKey) {
  RSAPUBLICKEYBLOB pub = pubKey;
  return lengthQuery("RsaExportSessionKeyByHandle", false, [&](BYTE* out, ULONG* len) {
    return n::rsaExportSessionKeyByHandle(Id(), H(key), &pub, out, len);
  });
}

// --- Vendor extensions ---------------------------------------------------------------------

Status SKFDriver::EpsImportSymmKey(HContainer container, int64_t keyIndex, ByteView key,
                                   uint32_t flags) {
  if (key.empty()) return Fail(refuse("EpsImportSymmKey", "", "密钥为空"));
  return check("EpsImportSymmKey", run("EpsImportSymmKey", "", [&] {
                 return n::epsImportSymmKey(Id(), H(container), ULONG(keyIndex), In(key),
                                            ULONG(key.size()), flags);
               }));
}

Status SKFDriver::EpsWriteESealData(HApp app, ByteView data, uint32_t flags) {
  if (data.empty()) return Fail(refuse("EpsWriteESealData", "", "印章数据为空"));
  return check("EpsWriteESealData", run("EpsWriteESealData", "", [&] {
                 return n::epsWriteESealData(Id(), H(app), In(data), ULONG(data.size()), flags);
               }));
}

Result<Bytes> SKFDriver::EpsReadESealData(HApp app, int64_t keyIndex, uint32_t algId,
                                          uint32_t flags) {
  return lengthQuery("EpsReadESealData", false, [&](BYTE* out, ULONG* len) {
    return n::epsReadESealData(Id(), H(app), ULONG(keyIndex), algId, out, len, flags);
  });
}

Result<Bytes> SKFDriver::eps(std::string_view name, int pos, HApp app, int64_t keyIndex,
                             uint32_t algId, std::optional<ByteView> iv, uint32_t divCount,
                             std::optional<ByteView> divComponent, ByteView input, uint32_t flags) {
  if (input.empty()) return Fail(refuse(name, "dataLen=0", "输入数据为空"));
  if (iv && iv->empty()) return Fail(refuse(name, "dataLen=0", "IV为空"));
  if (divComponent && divComponent->empty()) return Fail(refuse(name, "dataLen=0", "分散因子为空"));
  BYTE* ivp = iv ? In(*iv) : nullptr;
  ULONG ivLen = iv ? ULONG(iv->size()) : 0;
  BYTE* divp = divComponent ? In(*divComponent) : nullptr;
  ULONG divLen = divComponent ? ULONG(divComponent->size()) : 0;
  auto fn = pos == 90 ? n::epsEncrypt : pos == 91 ? n::epsDecrypt : n::epsMac;
  return lengthQuery(name, false, [&](BYTE* out, ULONG* len) {
    return fn(Id(), H(app), ULONG(keyIndex), algId, ivp, ivLen, divCount, divp, divLen, In(input),
              ULONG(input.size()), out, len, flags);
  });
}

Result<Bytes> SKFDriver::EpsEncrypt(HApp app, int64_t keyIndex, uint32_t algId,
                                    std::optional<ByteView> iv, uint32_t divCount,
                                    std::optional<ByteView> divComponent, ByteView input,
                                    uint32_t flags) {
  return eps("EpsEncrypt", 90, app, keyIndex, algId, iv, divCount, divComponent, input, flags);
}

Result<Bytes> SKFDriver::EpsDecrypt(HApp app, int64_t keyIndex, uint32_t algId,
                                    std::optional<ByteView> iv, uint32_t divCount,
                                    std::optional<ByteView> divComponent, ByteView input,
                                    uint32_t flags) {
  return eps("EpsDecrypt", 91, app, keyIndex, algId, iv, divCount, divComponent, input, flags);
}

Result<Bytes> SKFDriver::EpsMac(HApp app, int64_t keyIndex, uint32_t algId,
                                std::optional<ByteView> iv, uint32_t divCount,
                                std::optional<ByteView> divComponent, ByteView input,
                                uint32_t flags) {
  return eps("EpsMac", 92, app, keyIndex, algId, iv, divCount, divComponent, input, flags);
}

Result<RSAPUBLICKEYBLOB> SKFDriver::GenRSAKeyPair_SHECA(HContainer container, uint32_t selector,
                                                        uint32_t bitsLen) {
  RSAPUBLICKEYBLOB blob{};
  ULONG rc = run("GenRSAKeyPair_SHECA", Format("bitsLen=%u", bitsLen), [&] {
    return n::ex_GenRSAKeyPair_SHECA(Id(), H(container), selector, bitsLen, &blob);
  });
  MW_TRY(check("GenRSAKeyPair_SHECA", rc));
  return blob;
}

Result<Bytes> SKFDriver::RsaDecrypt_SHECA(HContainer container, ByteView cipher, uint8_t flag) {
  if (cipher.empty()) return Fail(refuse("RsaDecrypt_SHECA", "", "密文为空"));
  Bytes out(cipher.size(), 0);
  ULONG len = ULONG(out.size());
  ULONG rc = run("RsaDecrypt_SHECA", "", [&] {
    return n::rsaDecrypt_SHECA(Id(), H(container), In(cipher), ULONG(cipher.size()), out.data(),
                               &len, flag);
  });
  MW_TRY(check("RsaDecrypt_SHECA", rc));
  return trimmed("RsaDecrypt_SHECA", std::move(out), len);
}

Status SKFDriver::ImportEncryptCert_CFCA(HContainer container, const std::string& encCert,
                                         const std::string& encPriKey) {
  return check("ImportEncryptCert_CFCA", run("ImportEncryptCert_CFCA", "", [&] {
                 return n::importEncryptCert_CFCA(Id(), H(container), In(encCert), In(encPriKey));
               }));
}

}  // namespace mw::middleware::skf
