#pragma once
// The management server's flows: ask whether a certificate has actions, prove the key by
// signing the server's random text, fetch the actions and carry them out against the key
// (renew the certificate pair, install seals), reporting each result back. The confirmed
// flow tells the person and may ask for the PIN; the silent one never shows anything and
// acts only on a key that is already logged in.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/device.h"
#include "mwservice/monitor/server/server.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/notify/notify.h"

namespace mw::ws::notify {

namespace mid = middleware;

// The content of the actions of types 2 and 4.
struct installTxSealStandAloneData {
  std::string userName;
  std::string sealName;
  std::string holder;
  std::string idCard;
  std::string phone;
  std::string enableDate;
  std::string disableDate;
  int32_t sealPicWidth = 0;
  int32_t sealPicHeight = 0;
  std::string inputTransPicB64;
  std::string certCn;
  int32_t certIdType = 0;
  std::string certIdName;
  std::string signType;
  std::string signAppId;
  std::string sealB64;
  bool isSetguoban = false;
  MW_JSON(installTxSealStandAloneData, MW_F(userName), MW_F(sealName), MW_F(holder), MW_F(idCard),
          MW_F(phone), MW_F(enableDate), MW_F(disableDate), MW_F(sealPicWidth), MW_F(sealPicHeight),
          MW_F(inputTransPicB64), MW_F(certCn), MW_F(certIdType), MW_F(certIdName), MW_F(signType),
          MW_F(signAppId), MW_F(sealB64), MW_F(isSetguoban))
};

// What the flows fill ManagementActions with; policies make a certificate's id.
class MonitorActions : public ManagementActions {
 public:
  explicit MonitorActions(mid::CertIdPolicies policies) : policies_(std::move(policies)) {}
  void doReceiveAction(const config::MessageConfig& message,
                       const std::vector<mid::CertPtr>& certs) override;
  void doInstallSilentAction(const config::MessageConfig& message,
                             const std::vector<mid::CertPtr>& certs) override;

 private:
  const mid::CertIdPolicies policies_;
};

// One certificate's flow; the error that ended it.
Status recieveActionOfCert(const monitor::server::MonitorServer& server,
                           const config::MessageConfig& message,
                           const mid::CertIdPolicies& policies, const mid::CertPtr& cert);
Status installSilentActionOfCert(const monitor::server::MonitorServer& server,
                                 const config::MessageConfig& message,
                                 const mid::CertIdPolicies& policies, const mid::CertPtr& cert);

// Where the installation keeps the service telephone number of the seal confirmation
// (HKEY_LOCAL_MACHINE).
inline constexpr char kServicePhoneKey[] = "SOFTWARE\\Zavro\\Middleware";
inline constexpr char kServicePhoneValue[] = "ServicePhone";

std::string getActionConfirmMessage(const std::string& certId,
                                    const monitor::server::HasActionResponse& reply,
                                    const std::string& servicePhone);

// The actions' key work; certId names the signing certificate (and its container).
Status updateCerts(const mid::CertIdPolicies& policies, const std::string& certId,
                   const std::string& signCert, const std::string& encryptCert);
Status checkKeyPair(const mid::CertIdPolicies& policies, const std::string& certId,
                    const mid::Certificate& signCert, const mid::Certificate& encryptCert);
Status InstallSeals(const mid::CertIdPolicies& policies, const std::string& certId,
                    const std::vector<std::string>& seals);
Status InstallSealTxStandAlone(const mid::CertIdPolicies& policies, const std::string& certId,
                               const installTxSealStandAloneData& data);
Status InstallSealGbStandAlone(const mid::CertIdPolicies& policies, const std::string& certId,
                               const installTxSealStandAloneData& data);

}  // namespace mw::ws::notify
