#pragma once
// One vendor SKF library loaded into the service, with one operation per SKF function the
// service uses. Each operation converts its arguments, calls the library through the native
// table, turns a non-zero code into an SkfError, copies the outputs into values the caller
// owns and writes the driver's log lines ("SKF-<driver> ...", debug lines "[DEBUG] SKF
// <driver> ..." only with the driver's own debug flag). No line carries a PIN or a key.
//
// Operations take no lock: several may run at once on one object, also while the
// device-event wait sits inside the library. New and Unload serialise on the module's load
// lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/task_group.h"
#include "mwservice/middleware/skf/skf_api.h"
#include "mwservice/middleware/skf/skf_error.h"
#include "mwservice/middleware/skf/skf_records.h"

namespace mw::middleware::skf {

// Handles the library gave out, pointer-sized.
using HDev = uintptr_t;
using HApp = uintptr_t;
using HContainer = uintptr_t;
using HKey = uintptr_t;
using HHandle = uintptr_t;

// A key arrived (Type 1) or was removed (Type 2), as the library reported it.
struct DevEvent {
  std::string DevName;
  int32_t Type = 0;
};

struct PinInfo {
  uint32_t MaxRetryCount = 0;
  uint32_t RemainRetryCount = 0;
  bool DefaultPin = false;
};

// VerifyPIN returns the retry word on failure too.
struct VerifyPinResult {
  uint32_t RetryCount = 0xFFFFFFFF;
  Status Err;
};

struct ExportedSessionKey {
  EccCipherText Cipher;
  HKey Key = 0;
};

struct WrappedSessionKey {
  Bytes Wrapped;
  HKey Key = 0;
};

class SKFDriver : public std::enable_shared_from_this<SKFDriver> {
  struct Token {};

 public:
  using Subscriber = std::function<void(DevEvent)>;

  // Loads the library at `libPath`; the error is the SkfError of the loader's code.
  static Result<std::shared_ptr<SKFDriver>> New(std::string driverName, std::string deviceName,
                                                std::string libPath, bool debug);

  SKFDriver(Token, std::string driverName, std::string deviceName, std::string libPath, int32_t id,
            bool debug);
  ~SKFDriver();
  SKFDriver(const SKFDriver&) = delete;
  SKFDriver& operator=(const SKFDriver&) = delete;

  // Gives the slot back. Waits (up to UnloadWaitTimeout) for the device-event loop to
  // leave the library; a library still inside its wait then is not closed under it: its
  // slot is given back when the loop ends. Every later operation answers SAR_FAIL.
  void Unload();

  const std::string DriverName;
  const std::string DeviceName;
  const std::string SKFLibPath;
  const bool Debug;
  // How long Unload waits for the device-event loop to leave the library.
  std::chrono::milliseconds UnloadWaitTimeout{3000};

  // The loader's slot id: 1 to 256 while loaded, 0 after Unload.
  int32_t Id() const { return id_.load(); }

  // --- Device-event wait -----------------------------------------------------------------
  // Starts the loop on a thread of its own; every event goes to the subscriber on a thread
  // of its own. Returns at once.
  void StartWaitRoutine(Subscriber subscriber);
  // Clears the flag and cancels the pending wait; does not wait for the loop's end.
  void StopWaitRoutine();
  bool WaitRoutineRunning() const;
  // Stops the loop, waits up to `limit` for it to leave the library and joins it, then the
  // event tasks it started (the end of the process). false: the library has not returned
  // from its cancelled wait, and the loop's thread still runs.
  bool StopAndJoinWaitRoutine(std::chrono::milliseconds limit);
  Result<DevEvent> WaitForDevEvent();
  Status CancelWaitForDevEvent();

  // --- Devices ---------------------------------------------------------------------------
  Result<std::vector<std::string>> EnumDev();
  Result<HDev> ConnectDev(const std::string& devName);
  Status DisConnectDev(HDev dev);
  Result<uint32_t> GetDevState(const std::string& devName);
  Status SetLabel(HDev dev, const std::string& label);
  Result<DEVINFO> GetDevInfo(HDev dev);
  Status DevAuth(HDev dev, ByteView authData);

  // --- PINs ------------------------------------------------------------------------------
  Result<uint32_t> ChangePIN(HApp app, uint32_t pinType, const std::string& oldPin,
                             const std::string& newPin);
  Result<PinInfo> GetPINInfo(HApp app, uint32_t pinType);
  Result<uint32_t> UnblockPIN(HApp app, const std::string& adminPin, const std::string& newPin);
  Result<std::string> UnblockPIN_Challenge_CFCA(HApp app);
  Status UnblockPIN_Auth_CFCA(HApp app, const std::string& authCode);
  VerifyPinResult VerifyPIN(HApp app, uint32_t pinType, const std::string& pin);
  Status ClearSecureState(HApp app);

  // --- Applications, files, containers ----------------------------------------------------
  Result<HApp> CreateApplication(HDev dev, const std::string& appName, const std::string& adminPin,
                                 uint32_t adminPinRetryCount, const std::string& userPin,
                                 uint32_t userPinRetryCount, uint32_t createFileRights);
  Result<std::vector<std::string>> EnumApplication(HDev dev);
  Status DeleteApplication(HDev dev, const std::string& appName);
  Result<HApp> OpenApplication(HDev dev, const std::string& appName);
  Status CloseApplication(HApp app);
  Status CreateFile(HApp app, const std::string& fileName, uint32_t size, uint32_t readRights,
                    uint32_t writeRights);
  Status DeleteFile(HApp app, const std::string& fileName);
  Result<std::vector<std::string>> EnumFiles(HApp app);
  Result<FILEATTRIBUTE> GetFileInfo(HApp app, const std::string& fileName);
  Result<Bytes> ReadFile(HApp app, const std::string& fileName, uint32_t offset, uint32_t size);
  Status WriteFile(HApp app, const std::string& fileName, uint32_t offset, ByteView data);
  Result<HContainer> CreateContainer(HApp app, const std::string& containerName);
  Status DeleteContainer(HApp app, const std::string& containerName);
  Result<HContainer> OpenContainer(HApp app, const std::string& containerName);
  Status CloseContainer(HContainer container);
  Result<std::vector<std::string>> EnumContainer(HApp app);
  Result<uint32_t> GetContainerType(HContainer container);

  // --- Keys and cryptography --------------------------------------------------------------
  Result<Bytes> GenRandom(HDev dev, int count);
  Result<RSAPUBLICKEYBLOB> GenRSAKeyPair(HContainer container, uint32_t bitsLen);
  Status ImportRSAKeyPair(HContainer container, uint32_t symAlgId, ByteView wrappedKey,
                          ByteView encryptedKeyPair);
  Result<Bytes> RsaSignData(HContainer container, ByteView data);
  Result<WrappedSessionKey> RsaExportSessionKey(HContainer container, uint32_t algId,
                                                const RSAPUBLICKEYBLOB& pubKey);
  Result<ECCPUBLICKEYBLOB> GenEccKeyPair(HContainer container);
  Status ImportECCKeyPair(HContainer container, const EnvelopedKey& key);
  Result<ECCSIGNATUREBLOB> EccSignData(HContainer container, ByteView digest);
  Result<ExportedSessionKey> EccExportSessionKey(HContainer container, uint32_t algId,
                                                 const EccPublicKey& pubKey);
  Result<EccCipherText> ExtECCEncrypt(HDev dev, const ECCPUBLICKEYBLOB& pubKey, ByteView plain);
  Result<Bytes> ExtECCDecrypt(HDev dev, const ECCPRIVATEKEYBLOB& priKey,
                              const EccCipherText& cipher);
  Result<ECCSIGNATUREBLOB> ExtECCSign(HDev dev, const ECCPRIVATEKEYBLOB& priKey, ByteView data);
  Status ExtECCVerify(HDev dev, const ECCPUBLICKEYBLOB& pubKey, ByteView data,
                      const ECCSIGNATUREBLOB& signature);
  Result<HHandle> GenerateAgreementDataWithECC(HContainer container, uint32_t algId,
                                               ECCPUBLICKEYBLOB& tempPubKey, ByteView id);
  Result<HKey> GenerateKeyWithECC(HHandle agreement, const ECCPUBLICKEYBLOB& pubKey,
                                  const ECCPUBLICKEYBLOB& tempPubKey, ByteView id);
  Result<HKey> GenerateAgreementDataAndKeyWithECC(HContainer container, uint32_t algId,
                                                  const ECCPUBLICKEYBLOB& sponsorPubKey,
                                                  const ECCPUBLICKEYBLOB& sponsorTempPubKey,
                                                  ECCPUBLICKEYBLOB& tempPubKey, ByteView id,
                                                  ByteView sponsorId);
  Result<Bytes> PrvKeyDecrypt(HContainer container, uint32_t keySpec, ByteView cipherBlob,
                              int outSize);
  Result<HKey> ImportSessionKey(HContainer container, uint32_t algId, ByteView wrapped);
  Result<HKey> SetSymmKey(HDev dev, uint32_t algId, ByteView key);
  Status EncryptInit(HKey key, const BLOCKCIPHERPARAM& param);
  Result<Bytes> EncryptUpdate(HKey key, ByteView data);
  Result<Bytes> EncryptFinal(HKey key);
  Status DecryptInit(HKey key, const BLOCKCIPHERPARAM& param);
  Result<Bytes> DecryptUpdate(HKey key, ByteView data);
  Result<Bytes> DecryptFinal(HKey key);
  Status CloseHandle(HHandle handle);
  Status ImportCertificate(HContainer container, bool sign, ByteView der);
  Result<Bytes> ExportCertificate(HContainer container, bool sign);
  Result<Bytes> ExportPublicKey(HContainer container, bool sign);
  Result<Bytes> RsaPrvKeyDecrypt(HContainer container, ByteView cipher);
  Result<HKey> GenerateKey(HContainer container, uint32_t algId);
  Result<EccCipherText> EccExportSessionKeyByHandle(HKey key, const EccPublicKey& pubKey);
  Result<Bytes> RsaExportSessionKeyByHandle(HKey key, const RSAPUBLICKEYBLOB& pubKey);

  // --- Vendor extensions ------------------------------------------------------------------
  // The key index is taken as 64 bits; the library receives its low 32.
  Status EpsImportSymmKey(HContainer container, int64_t keyIndex, ByteView key, uint32_t flags);
  Status EpsWriteESealData(HApp app, ByteView data, uint32_t flags);
  Result<Bytes> EpsReadESealData(HApp app, int64_t keyIndex, uint32_t algId, uint32_t flags);
  // An absent IV or diversification component goes as a null pointer; a present one must
  // not be empty.
  Result<Bytes> EpsEncrypt(HApp app, int64_t keyIndex, uint32_t algId, std::optional<ByteView> iv,
                           uint32_t divCount, std::optional<ByteView> divComponent, ByteView input,
                           uint32_t flags);
  Result<Bytes> EpsDecrypt(HApp app, int64_t keyIndex, uint32_t algId, std::optional<ByteView> iv,
                           uint32_t divCount, std::optional<ByteView> divComponent, ByteView input,
                           uint32_t flags);
  Result<Bytes> EpsMac(HApp app, int64_t keyIndex, uint32_t algId, std::optional<ByteView> iv,
                       uint32_t divCount, std::optional<ByteView> divComponent, ByteView input,
                       uint32_t flags);
  Result<RSAPUBLICKEYBLOB> GenRSAKeyPair_SHECA(HContainer container, uint32_t selector,
                                               uint32_t bitsLen);
  Result<Bytes> RsaDecrypt_SHECA(HContainer container, ByteView cipher, uint8_t flag);
  Status ImportEncryptCert_CFCA(HContainer container, const std::string& encCert,
                                const std::string& encPriKey);

  // How long ReadFile of the driver "FTKey" waits before its one retry (tests shorten it).
  static void SetReadFileRetryDelayForTesting(std::chrono::milliseconds d);

 private:
  void log(std::string_view name, std::string_view details) const;
  void logDebug(std::string_view name, std::string_view details) const;
  Error logError(std::string_view name, const Error& err) const;
  Error skfFail(std::string_view name, uint32_t code) const;
  // Writes the enter line, calls, writes the leave line "ret=0x%x".
  ULONG run(std::string_view name, std::string_view enter,
            const std::function<ULONG()>& call) const;
  // A non-zero code as the logged SkfError; zero writes the success line, if any.
  Status check(std::string_view name, ULONG rc, std::string_view okLine = {}) const;
  // An input refused before the library is called: only the enter line is written.
  Error refuse(std::string_view name, std::string_view enter, std::string_view what) const;

  using ListCall = std::function<ULONG(LPSTR, ULONG*)>;
  struct ListTexts;
  Result<std::vector<std::string>> readList(const ListTexts& t, const ListCall& call);
  using QueryCall = std::function<ULONG(BYTE*, ULONG*)>;
  Result<Bytes> lengthQuery(std::string_view name, bool trimToSecond, const QueryCall& call);
  Result<Bytes> trimmed(std::string_view name, Bytes buf, ULONG reported) const;
  Result<Bytes> eps(std::string_view name, int pos, HApp app, int64_t keyIndex, uint32_t algId,
                    std::optional<ByteView> iv, uint32_t divCount,
                    std::optional<ByteView> divComponent, ByteView input, uint32_t flags);
  Result<EccCipherText> exportSessionKeyBlob(std::string_view name,
                                             const std::function<ULONG(PECCCIPHERBLOB)>& call);

  void waitRoutineLoop(Subscriber subscriber);
  void startEventTask(const Subscriber& subscriber, DevEvent ev);

  std::atomic<int32_t> id_;
  std::atomic<bool> waitRoutine{false};

  mutable std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool loopRunning_ = false;   // guarded by waitMu_
  int32_t pendingUnload_ = 0;  // a slot to give back when the loop ends; guarded by waitMu_
  std::thread waitThread_;

  // The subscriber's calls, each on a task of its own.
  common::TaskGroup eventTasks_;
};

}  // namespace mw::middleware::skf
