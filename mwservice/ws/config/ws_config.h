#pragma once
// wsConfig.json, the service's main configuration, and regConfig.json, the small item file
// read by the older P11 web API. Both are read with the service's JSON rules: keys in any
// letter case, unknown keys ignored, a wrong type fails the whole file, and only the first
// JSON value of the file counts. Defaults are applied by the readers of a member (the
// Get... functions), never while decoding.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/middleware/password_policy.h"
#include "mwservice/middleware/skf_load_reg.h"

namespace mw::common {
struct HttpLimits;
}

namespace mw::ws::config {

struct TlsConfig {
  int32_t port = 0;
  std::string certFile;
  std::string keyFile;
  MW_JSON(TlsConfig, MW_F(port), MW_F(certFile), MW_F(keyFile))
};

struct MwService {
  int32_t port = 0;
  bool sealEnable = false;
  bool pmr3Enable = false;
  int32_t sealPort = 0;
  int32_t pmr3Port = 0;
  std::optional<TlsConfig> mwTls;
  std::optional<TlsConfig> sealTls;
  std::optional<TlsConfig> pmr3Tls;
  bool enableReloadDevice = false;
  bool enableSM2NegativeSignature = false;
  bool disableKeyFormatAuth = false;
  bool enableCheckDeviceValid = false;
  // Bytes one websocket message may hold; a longer one closes the connection (1009).
  uint64_t maxMessageSize = 0;
  // Seconds a method waits for the page's answer to one progress frame (0: 120).
  int32_t progressTimeout = 0;
  // Bytes that the files read whole by all calls at once may hold (0: 512 MiB).
  uint64_t wholeFileReadsLimit = 0;
  // The challenge password of the RSA certificate requests for caVid "cfca.rsa".
  std::string cfcaChallengePassword;
  // The new user PIN of Format and Unlock when the page gives none (empty: 640917).
  std::string defaultUserPin;
  // The SM4 key and IV that seal the administration server's requests and answers: 32 hex
  // digits each, the server's own values. Without them AuthBegin, Format and Unlock by an
  // answer fail.
  std::string authSealKey;
  std::string authSealIv;
  MW_JSON(MwService, MW_F(port), MW_FK("seal-enable", sealEnable), MW_FK("pmr3-enable", pmr3Enable),
          MW_F(sealPort), MW_F(pmr3Port), MW_F(mwTls), MW_F(sealTls), MW_F(pmr3Tls),
          MW_F(enableReloadDevice), MW_F(enableSM2NegativeSignature), MW_F(disableKeyFormatAuth),
          MW_F(enableCheckDeviceValid), MW_F(maxMessageSize), MW_F(progressTimeout),
          MW_F(wholeFileReadsLimit), MW_F(cfcaChallengePassword), MW_F(defaultUserPin),
          MW_F(authSealKey), MW_F(authSealIv))

  int32_t GetPort() const { return port ? port : 18210; }
  int32_t GetSealPort() const { return sealPort ? sealPort : 18211; }
  int32_t GetPmr3Port() const { return pmr3Port ? pmr3Port : 18212; }
  // Ports of the TLS twins; the terminal twin's port is fixed whatever its object says.
  int32_t GetMwTlsPort() const { return mwTls && mwTls->port ? mwTls->port : 18310; }
  int32_t GetSealTlsPort() const { return sealTls && sealTls->port ? sealTls->port : 18311; }
  int32_t GetPmr3TlsPort() const { return 18312; }
  uint64_t GetMaxMessageSize() const { return maxMessageSize ? maxMessageSize : 256ull << 20; }
  uint64_t GetWholeFileReadsLimit() const {
    return wholeFileReadsLimit ? wholeFileReadsLimit : 512ull << 20;
  }
  std::string GetCfcaChallengePassword() const {
    return cfcaChallengePassword.empty() ? "736251" : cfcaChallengePassword;
  }
};

struct P11Service {
  bool enable = false;
  std::optional<TlsConfig> tls;
  // Bytes the joined pieces of one SignLargeDataB64 sequence may hold (0: 256 MiB).
  uint64_t maxPendingSize = 0;
  // The addresses that may approve the online administration methods, as URL prefixes
  // (scheme, host and port exactly, then the path's beginning). Absent: any http(s) address.
  std::optional<std::vector<std::string>> onlineAdminServers;
  MW_JSON(P11Service, MW_F(enable), MW_F(tls), MW_F(maxPendingSize), MW_F(onlineAdminServers))

  uint64_t GetMaxPendingSize() const { return maxPendingSize ? maxPendingSize : 256ull << 20; }
};

struct WebSealService {
  bool enable = false;
  std::string context;
  std::optional<TlsConfig> tls;
  uint64_t maxPendingSize = 0;  // bytes of a signature uploaded in pieces
  MW_JSON(WebSealService, MW_F(enable), MW_F(context), MW_F(tls), MW_F(maxPendingSize))

  uint64_t GetMaxPendingSize() const { return maxPendingSize ? maxPendingSize : 256ull << 20; }
};

struct WebPdfService {
  bool enable = false;
  std::string context;
  std::optional<TlsConfig> tls;
  MW_JSON(WebPdfService, MW_F(enable), MW_F(context), MW_F(tls))
};

struct ConnectComService {
  bool enable = false;
  std::optional<TlsConfig> tls;
  MW_JSON(ConnectComService, MW_F(enable), MW_F(tls))
};

// The older services listen on fixed ports; the port of their tls objects is not read.
struct OldService {
  int32_t delayConnectionClose = 0;  // seconds
  P11Service p11Service;
  WebSealService websealService;
  WebPdfService webpdfService;
  ConnectComService connectCom;
  MW_JSON(OldService, MW_F(delayConnectionClose), MW_FK("p11-service", p11Service),
          MW_FK("webseal-service", websealService), MW_FK("webpdf-service", webpdfService),
          MW_FK("connect-com", connectCom))
};

struct HttpService {
  int32_t port = 0;
  bool enable = false;
  bool disableRange = false;
  std::optional<TlsConfig> tls;
  MW_JSON(HttpService, MW_F(port), MW_F(enable), MW_F(disableRange), MW_F(tls))

  int32_t GetPort() const { return port ? port : 18215; }
  int32_t GetTlsPort() const { return tls && tls->port ? tls->port : 18315; }
};

struct UiConfig {
  std::string name;
  MW_JSON(UiConfig, MW_F(name))
};

struct LogConfig {
  std::string logOut;  // "file": the dated log file; anything else: standard error
  bool debug = false;
  MW_JSON(LogConfig, MW_F(logOut), MW_F(debug))
};

struct NotifyAction {
  std::string url;
  std::string text;
  MW_JSON(NotifyAction, MW_F(url), MW_F(text))
};

struct NotifyItem {
  std::string name;
  bool enable = false;
  int32_t certAlertDay = 0;
  std::vector<NotifyAction> actions;
  std::vector<std::string> issuers;
  MW_JSON(NotifyItem, MW_F(name), MW_F(enable), MW_F(certAlertDay), MW_F(actions), MW_F(issuers))
};

struct NotifyConfig {
  bool enable = false;
  std::vector<NotifyItem> notifies;
  MW_JSON(NotifyConfig, MW_F(enable), MW_F(notifies))
};

struct MessageConfig {
  std::string server;
  std::string projectId;
  MW_JSON(MessageConfig, MW_F(server), MW_F(projectId))
};

struct CertIdPolicy {
  std::string issuer;
  std::string certIdPolicy;
  MW_JSON(CertIdPolicy, MW_F(issuer), MW_F(certIdPolicy))
};

struct SvsConfig {
  std::string addr;
  MW_JSON(SvsConfig, MW_F(addr))
};

struct CloudConfig {
  std::string url;
  std::string appId;
  std::string appKey;
  std::string token;
  std::string hashAlg;
  bool debug = false;
  MW_JSON(CloudConfig, MW_F(url), MW_F(appId), MW_F(appKey), MW_F(token), MW_F(hashAlg),
          MW_F(debug))
};

struct TsConfig {
  std::string url;
  std::string hashAlg;
  MW_JSON(TsConfig, MW_F(url), MW_F(hashAlg))
};

struct VqeOrderConfig {
  std::string name;
  int32_t transType = 0;
  int32_t qrCodeType = 0;
  std::string title;
  std::string qrCodeMessage;
  std::string pushMessage;
  MW_JSON(VqeOrderConfig, MW_F(name), MW_F(transType), MW_F(qrCodeType), MW_F(title),
          MW_F(qrCodeMessage), MW_F(pushMessage))
};

struct VqeConfig {
  std::string url;
  std::string version;
  std::string appId;
  std::string name;
  std::map<std::string, VqeOrderConfig> orders;
  MW_JSON(VqeConfig, MW_F(url), MW_F(version), MW_F(appId), MW_F(name), MW_F(orders))
};

struct LocalConfig {
  std::vector<std::vector<std::string>> chains;
  MW_JSON(LocalConfig, MW_F(chains))
};

struct ContextConfig {
  std::string name;
  std::string type;      // "verify", "timestamp", "store", "mkey"
  std::string provider;  // "svs", "cloud", "local", "ts", "vqe"
  bool isDefault = false;
  std::optional<SvsConfig> svs;
  std::optional<CloudConfig> cloud;
  std::optional<TsConfig> ts;
  std::optional<VqeConfig> vqe;
  std::optional<LocalConfig> local;
  MW_JSON(ContextConfig, MW_F(name), MW_F(type), MW_F(provider), MW_FK("default", isDefault),
          MW_F(svs), MW_F(cloud), MW_F(ts), MW_F(vqe), MW_F(local))
};

// Bounds of what the service keeps of a remote server's answer, in bytes; 0 or absent: the
// default (a download has none).
struct HttpLimitsConfig {
  uint64_t timeStampAnswer = 0;   // 512 KiB
  uint64_t uploadAnswer = 0;      // 8 MiB
  uint64_t managementAnswer = 0;  // 8 MiB
  uint64_t cloudAnswer = 0;       // 8 MiB
  uint64_t sealServerAnswer = 0;  // 8 MiB
  uint64_t mobileAnswer = 0;      // 8 MiB
  uint64_t headers = 0;           // 256 KiB, every header line of one exchange
  uint64_t download = 0;
  MW_JSON(HttpLimitsConfig, MW_F(timeStampAnswer), MW_F(uploadAnswer), MW_F(managementAnswer),
          MW_F(cloudAnswer), MW_F(sealServerAnswer), MW_F(mobileAnswer), MW_F(headers),
          MW_F(download))

  common::HttpLimits Get() const;
};

struct WsConfig {
  MwService mwService;
  OldService oldService;
  HttpService httpService;
  UiConfig ui;
  LogConfig log;
  std::optional<NotifyConfig> notify;
  MessageConfig message;
  std::vector<CertIdPolicy> certIdPolicies;
  std::optional<std::vector<ContextConfig>> context;
  // Handed to the key middleware as they are.
  std::optional<middleware::SkfLoadWinReg> skfLoadReg;
  std::optional<middleware::PasswordPolicy> passwordPolicy;
  // Web-page origins that may use the service (exact origins, "*" for all); absent: all.
  std::optional<std::vector<std::string>> allowedOrigins;
  // Whether TLS settings that a page sends may turn server certificate checks off.
  bool allowInsecureTls = false;
  // Limits of every exchange with a remote server, in seconds (0: 30 to connect, 120 idle).
  int32_t httpConnectTimeout = 0;
  int32_t httpIdleTimeout = 0;
  // The slowest an exchange may go for how long (0: 1024 bytes a second, 60 s).
  int32_t httpLowSpeedLimit = 0;
  int32_t httpLowSpeedTime = 0;
  HttpLimitsConfig httpLimits;
  // Seconds a connection to any listener has to finish its websocket upgrade or HTTP request
  // (0: 10), and how many connections of all listeners may be at it at once (0: 256).
  int32_t requestTimeout = 0;
  int32_t maxPendingConnections = 0;
  MW_JSON(WsConfig, MW_FK("mw-service", mwService), MW_FK("old-service", oldService),
          MW_FK("http-service", httpService), MW_F(ui), MW_F(log), MW_F(notify), MW_F(message),
          MW_F(certIdPolicies), MW_F(context), MW_F(skfLoadReg), MW_F(passwordPolicy),
          MW_F(allowedOrigins), MW_F(allowInsecureTls), MW_F(httpConnectTimeout),
          MW_F(httpIdleTimeout), MW_F(httpLowSpeedLimit), MW_F(httpLowSpeedTime), MW_F(httpLimits),
          MW_F(requestTimeout), MW_F(maxPendingConnections))

  int32_t GetRequestTimeout() const { return requestTimeout > 0 ? requestTimeout : 10; }
  int32_t GetMaxPendingConnections() const {
    return maxPendingConnections > 0 ? maxPendingConnections : 256;
  }
};

// Finds, reads and decodes wsConfig.json. A failure is logged as "LoadConfig <error>".
Result<WsConfig> LoadConfig();

// Decodes the text of a wsConfig.json.
Result<WsConfig> DecodeConfig(std::string_view text);

struct RegItems {
  std::string key;
  std::string name;
  std::string type;   // "int" or "string"
  std::string value;  // for "int" a decimal integer
  MW_JSON(RegItems, MW_F(key), MW_F(name), MW_F(type), MW_F(value))
};

struct RegConfig {
  std::vector<RegItems> items;
  MW_JSON(RegConfig, MW_F(items))
};

Result<RegConfig> LoadRegConfig();

using RegValue = std::variant<int64_t, std::string>;

// The first item of regConfig.json with exactly this key and name (letter case counts).
Result<RegValue> ReadReg(const std::string& key, const std::string& name);

}  // namespace mw::ws::config
