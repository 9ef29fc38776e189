#pragma once
// sealConfig.json: the seal contexts the seal manager builds, the named certificate and seal
// verifiers they may share, and the switch of the zsp plug-in loader. Read afresh on every
// call.

#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::seal::config {

using CertChains = std::vector<std::vector<std::string>>;

struct StandAloneConfig {
  std::string Name;
  CertChains Chains;
  bool TimeStampEnable = false;
  std::string TimeStampServer;
  std::string TimeStampHashAlg;
  std::string CertVerifyName;
  std::string SealVerifyName;
  MW_JSON(StandAloneConfig, MW_FK("name", Name), MW_FK("chains", Chains),
          MW_FK("timeStampEnable", TimeStampEnable), MW_FK("timeStampServer", TimeStampServer),
          MW_FK("timeStampHashAlg", TimeStampHashAlg), MW_FK("cert-verify-name", CertVerifyName),
          MW_FK("seal-verify-name", SealVerifyName))
};
using ZspConfig = StandAloneConfig;

struct NetConfig {
  std::string Name;
  std::string ServerUrl;
  std::string CertVerifyName;
  std::string SealVerifyName;
  MW_JSON(NetConfig, MW_FK("name", Name), MW_FK("server-url", ServerUrl),
          MW_FK("cert-verify-name", CertVerifyName), MW_FK("seal-verify-name", SealVerifyName))
};

struct CloudConfig {
  std::string Name;
  std::string ServerUrl;
  std::string AppId;
  std::string AppKey;
  bool TimeStampEnable = false;
  std::string CertVerifyName;
  std::string SealVerifyName;
  bool ApiDebug = false;
  MW_JSON(CloudConfig, MW_FK("name", Name), MW_FK("server-url", ServerUrl), MW_FK("app-id", AppId),
          MW_FK("app-key", AppKey), MW_FK("timeStampEnable", TimeStampEnable),
          MW_FK("cert-verify-name", CertVerifyName), MW_FK("seal-verify-name", SealVerifyName),
          MW_FK("api-debug", ApiDebug))
};

struct OesConfig {
  std::string Name;
  std::string CertVerifyName;
  std::string SealVerifyName;
  std::string MainContext;
  MW_JSON(OesConfig, MW_FK("name", Name), MW_FK("cert-verify-name", CertVerifyName),
          MW_FK("seal-verify-name", SealVerifyName), MW_FK("main-context", MainContext))
};

struct ComposeConfig {
  std::string Name;
  std::vector<std::string> Contextes;
  std::vector<std::string> VerifyContextes;
  MW_JSON(ComposeConfig, MW_FK("name", Name), MW_FK("contextes", Contextes),
          MW_FK("verifyContextes", VerifyContextes))
};
using PriorityConfig = ComposeConfig;

struct CertVerify {
  std::string Name;
  std::string Type;  // "local", "svs", "sealService" or "cloud"
  CertChains Chains;
  std::string Url;
  std::string AppId;
  std::string AppKey;
  MW_JSON(CertVerify, MW_FK("name", Name), MW_FK("type", Type), MW_FK("chains", Chains),
          MW_FK("url", Url), MW_FK("app-id", AppId), MW_FK("app-key", AppKey))
};

struct SealVerify {
  std::string Name;
  std::string Type;  // "local", "sealService" or "cloud"
  std::string CertVerifyName;
  std::string Url;
  std::string AppId;
  std::string AppKey;
  MW_JSON(SealVerify, MW_FK("name", Name), MW_FK("type", Type),
          MW_FK("cert-verify-name", CertVerifyName), MW_FK("url", Url), MW_FK("app-id", AppId),
          MW_FK("app-key", AppKey))
};

struct ZspLoadSetting {
  bool EnableLoadReg = false;
  MW_JSON(ZspLoadSetting, MW_FK("enableLoadReg", EnableLoadReg))
};

struct SealConfig {
  std::vector<StandAloneConfig> StandAlone;
  std::vector<NetConfig> Net;
  std::vector<CloudConfig> Cloud;
  std::vector<ComposeConfig> Compose;
  // Absent and empty differ: the key alone makes the manager load the plug-ins.
  std::optional<std::vector<ZspConfig>> Zsp;
  std::optional<std::vector<OesConfig>> Oes;
  std::vector<PriorityConfig> Priority;
  std::vector<CertVerify> CertVerifies;
  std::vector<SealVerify> SealVerifies;
  std::optional<ZspLoadSetting> ZspLoad;
  MW_JSON(SealConfig, MW_FK("stand-alone", StandAlone), MW_FK("net", Net), MW_FK("cloud", Cloud),
          MW_FK("compose", Compose), MW_FK("zsp", Zsp), MW_FK("oes", Oes),
          MW_FK("priority", Priority), MW_FK("cert-verify", CertVerifies),
          MW_FK("seal-verify", SealVerifies), MW_FK("zspLoadSetting", ZspLoad))
};

// The file of the configuration search ("middleware", "sealConfig.json"), its first JSON
// value; every failure is logged as "LoadConfig" and its text.
Result<SealConfig> LoadConfig();

}  // namespace mw::seal::config
