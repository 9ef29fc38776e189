#pragma once
// The methods of the seal plug-ins: the loaded zsp and OES plug-ins with their providers, and
// what an OES context's plug-ins (or its main context, named "main") answer about providers,
// seal pictures, signatures and their checks. A plug-in is named "type:name"; only the name
// counts.
#include <cstdint>
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"
#include "mwservice/ws/handler/sealapi/records.h"

namespace mw::ws::handler::sealapi {

struct PluginProviderInfo {
  std::string name;
  std::string company;
  std::string version;
  MW_JSON(PluginProviderInfo, MW_F(name), MW_F(company), MW_F(version))
};

struct PluginInfo {
  std::string type;  // "zsp", "oes" or "oesv4"
  std::string name;  // from the plug-in's manifest
  PluginProviderInfo provider;
  MW_JSON(PluginInfo, MW_F(type), MW_F(name), MW_F(provider))
};

struct getPluginInfoResponse : Response {
  std::vector<PluginInfo> infoes;
  MW_JSON_EXTENDS(getPluginInfoResponse, Response, MW_F(infoes))
};

struct oesGetProviderInfoRequest {
  std::string context;
  std::string plugin;
  MW_JSON(oesGetProviderInfoRequest, MW_F(context), MW_F(plugin))
  MW_REQUIRED(oesGetProviderInfoRequest, MW_R(context), MW_R(plugin))
};

struct ProviderInfo {
  std::string name;
  std::string company;
  std::string version;
  std::string extend;
  MW_JSON(ProviderInfo, MW_F(name), MW_F(company), MW_F(version), MW_F(extend))
};

struct oesGetProviderInfoResponse : Response {
  ProviderInfo providerInfo;
  MW_JSON_EXTENDS(oesGetProviderInfoResponse, Response, MW_F(providerInfo))
};

// plugin is required but not consulted: the seal's own plug-in answers.
struct oesGetSealImageByIdRequest {
  std::string context;
  std::string plugin;
  std::string sealId;
  MW_JSON(oesGetSealImageByIdRequest, MW_F(context), MW_F(plugin), MW_F(sealId))
  MW_REQUIRED(oesGetSealImageByIdRequest, MW_R(context), MW_R(plugin), MW_R(sealId))
};

struct oesGetSealImageByIdResponse : Response {
  ImageInfo imageInfo;
  MW_JSON_EXTENDS(oesGetSealImageByIdResponse, Response, MW_F(imageInfo))
};

struct oesGetSignInfoRequest {
  std::string context;
  std::string plugin;
  std::string signature;  // Base64
  MW_JSON(oesGetSignInfoRequest, MW_F(context), MW_F(plugin), MW_F(signature))
  MW_REQUIRED(oesGetSignInfoRequest, MW_R(context), MW_R(plugin), MW_R(signature))
};

// A signature as a plug-in takes it apart; byte values in Base64, texts as the plug-in gives
// them, then the signature's picture.
struct GetSignInfoResult {
  std::string signVersion;
  std::string sealId;
  std::string sealVersion;
  std::string venderId;
  std::string sealType;
  std::string sealName;
  std::string certInfo;
  std::string validStart;
  std::string validEnd;
  std::string signedDate;
  std::string signerName;
  std::string sealSignMethod;
  std::string sealSignature;
  std::string timeInfo;
  std::string dataHash;
  std::string propertyInfo;
  std::string cert;
  std::string signMethod;
  std::string signature;
  std::string imageData;
  std::string imageType;
  int64_t width = 0;
  int64_t height = 0;
  MW_JSON(GetSignInfoResult, MW_F(signVersion), MW_F(sealId), MW_F(sealVersion), MW_F(venderId),
          MW_F(sealType), MW_F(sealName), MW_F(certInfo), MW_F(validStart), MW_F(validEnd),
          MW_F(signedDate), MW_F(signerName), MW_F(sealSignMethod), MW_F(sealSignature),
          MW_F(timeInfo), MW_F(dataHash), MW_F(propertyInfo), MW_F(cert), MW_F(signMethod),
          MW_F(signature), MW_F(imageData), MW_F(imageType), MW_F(width), MW_F(height))
};

struct oesGetSignInfoResponse : Response {
  GetSignInfoResult info;
  MW_JSON_EXTENDS(oesGetSignInfoResponse, Response, MW_F(info))
};

struct oesVerifyRequest {
  std::string context;
  std::string plugin;
  std::string digest;     // Base64
  std::string signValue;  // Base64
  bool online = false;
  MW_JSON(oesVerifyRequest, MW_F(context), MW_F(plugin), MW_F(digest), MW_F(signValue),
          MW_F(online))
  MW_REQUIRED(oesVerifyRequest, MW_R(context), MW_R(plugin), MW_R(digest), MW_R(signValue))
};

std::string OesGetSealImageById(RequestContext& ctx);
std::string OesVerify(RequestContext& ctx);
std::string OesGetProviderInfo(RequestContext& ctx);
std::string OesGetSignInfo(RequestContext& ctx);
std::string GetPluginInfo(RequestContext& ctx);

}  // namespace mw::ws::handler::sealapi
