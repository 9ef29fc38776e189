#pragma once
// One mobile cloud-signing service: an order for a login or a signature is created on the
// order server, shown to the person as a QR code (or pushed to the phone), and polled until
// the phone has signed. The common login lets the person choose between a USB key and the
// phone in one dialog.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/ui/common_dialog.h"

namespace mw::vqe::manager {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

struct VQECreateOrderParam {
  int32_t TransType = 0;
  int32_t QrCodeType = 0;
};

// The caller's dialog texts; an empty one asks for the default.
struct VQEUiParam {
  std::string Title;
  std::string QrCodeMessage;
  std::string PushMessage;
};

struct VQELoginResult {
  std::string Cert;
  std::string Signature;
  std::string UserId;
};

struct VQESignResult {
  std::string Cert;
  std::string Signature;
};

struct VQEOrderData {
  std::string Cert;
  std::string Signature;
  std::string UserId;
};

struct CommonLoginResult {
  std::string Cert;       // Base64 of the signer's DER certificate
  std::string Signature;  // Base64
  std::string Type;       // "ukey" or "mkey"
  std::string UserId;     // "ukey": the certificate's serial number in decimal
};

// The login type an application used last.
struct CommonLoginClientData {
  std::string LastType;
  MW_JSON(CommonLoginClientData, MW_FK("lastType", LastType))
};

// The QR lifetime when the order server gives none, in seconds.
inline constexpr int32_t kDefaultQrCodeTimeOut = 180;

class VQEManager {
 public:
  // version: "v1" or "v2" (anything else runs the version-2 flow).
  VQEManager(std::string name, std::string url, std::string version, std::string appId);

  Result<VQELoginResult> Login(ByteView random, const VQECreateOrderParam* param,
                               const VQEUiParam* uiParam);
  Result<VQESignResult> Sign(ByteView data, const std::string& userId,
                             const VQECreateOrderParam* param, const VQEUiParam* uiParam);
  Result<CommonLoginResult> CommonLogin(ByteView random, const std::string& appName,
                                        const std::string& type, const VQECreateOrderParam* param,
                                        const VQEUiParam* uiParam);

  common::ui::VQEConfirmParam getVQEConfirmParam(const std::string& op,
                                                 const VQEUiParam* uiParam) const;

  const std::string& Name() const { return name_; }
  const std::string& Version() const { return version_; }
  std::string ServicePassCode() const;

 private:
  struct CommonFlow;
  Result<VQEOrderData> doOrder(const std::string& op, ByteView data, const std::string& userId,
                               const VQECreateOrderParam* param, const VQEUiParam* uiParam);
  Result<VQEOrderData> doOrderV1(const std::string& op, ByteView data, const std::string& userId,
                                 const VQECreateOrderParam* param, const VQEUiParam* uiParam);
  Result<VQEOrderData> doOrderV2(const std::string& op, ByteView data, const std::string& userId,
                                 const VQECreateOrderParam* param, const VQEUiParam* uiParam);
  void SetServicePassCode(const std::string& code);
  std::string QrMessage(const VQEUiParam* uiParam) const;

  const std::string name_;
  const std::string url_;
  const std::string appId_;
  const std::string version_;
  mutable std::mutex mu_;  // guards servicePassCode_
  std::string servicePassCode_;
};

// The QR code of content (level M) as a 300 x 300 PNG image in Base64.
Result<std::string> QrCodeImage(const std::string& content);

// The remembered login type of an application, in the user's temporary folder.
Status SaveCommonLoginData(const std::string& appName, const std::string& type);
Result<CommonLoginClientData> LoadCommonLoginData(const std::string& appName);
// Where that file lives; an error for a name that may not form a file name.
Result<std::string> CommonLoginDataPath(const std::string& appName);

}  // namespace mw::vqe::manager
