#include "mwservice/ws/handler/p11/data_objects.h"

#include <variant>

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/key_content.h"
#include "mwservice/ws/config/ws_config.h"
#include "mwservice/ws/handler/kit/conventions.h"
#include "mwservice/ws/handler/p11/key_apps.h"
#include "mwservice/ws/handler/p11/selections.h"

namespace mw::ws::handler::p11 {
namespace {

using middleware::AppPtr;

Result<AppPtr> SignCertApp(const RequestContext& ctx) {
  MW_TRY_ASSIGN(auto&& cert, assertSelectSignCert(ctx));
  return AppOfCert(cert);
}

// The application is found before the content's decoding is looked at, so a missing device
// or certificate is the error of a request that has both faults.
Status WriteObject(const Result<AppPtr>& app, const std::string& name,
                   const Result<std::string>& content, int64_t isPrivate) {
  MW_TRY(app);
  MW_TRY(content);
  const auto* bytes = reinterpret_cast<const uint8_t*>(content->data());
  return middleware::WriteFile(**app, name, middleware::ByteView(bytes, content->size()),
                               isPrivate == 1);
}

// An absent object is told apart from the key's refusal of a present one.
Status MustExist(const AppPtr& app, const std::string& name) {
  MW_TRY_ASSIGN(auto&& exists, middleware::ExistFile(*app, name));
  if (!exists) return Fail("数据" + name + "不存在");
  return {};
}

Result<std::string> ReadObject(const Result<AppPtr>& app, const std::string& name) {
  MW_TRY(app);
  MW_TRY(MustExist(*app, name));
  MW_TRY_ASSIGN(auto&& bytes, middleware::ReadFile(**app, name));
  return std::string(bytes.begin(), bytes.end());
}

Status DeleteObject(const Result<AppPtr>& app, const std::string& name) {
  MW_TRY(app);
  MW_TRY(MustExist(*app, name));
  return middleware::DeleteFile(**app, name);
}

template <class Reply, class Request, class FindApp, class Fill>
std::string AnswerRead(RequestContext& ctx, FindApp&& findApp, Fill&& fill) {
  return kit::Answer(ctx, [&]() -> Result<Reply> {
    Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& content, ReadObject(findApp(req), req.name));
    Reply r;
    fill(r, content);
    return r;
  });
}

void FillB64(readDataB64Response& r, const std::string& c) { r.b64data = common::Base64Encode(c); }
void FillB64(klDeviceReadDataB64Response& r, const std::string& c) {
  r.dataB64 = common::Base64Encode(c);
}
void FillText(readDataTextResponse& r, const std::string& c) { r.data = common::toGBKData(c); }

Result<AppPtr> DeviceApp(const klDeviceDataRequest& req) { return EccAppBySN(req.deviceSN); }

}  // namespace

std::string WriteDataB64(RequestContext& ctx) {
  return AnswerRet<writeDataB64Request>(ctx, [&](const writeDataB64Request& req) {
    return WriteObject(SignCertApp(ctx), req.name, common::Base64Decode(req.b64data),
                       req.isprivate);
  });
}

std::string WriteDataText(RequestContext& ctx) {
  return AnswerRet<writeDataTextRequest>(ctx, [&](const writeDataTextRequest& req) {
    return WriteObject(SignCertApp(ctx), req.name, common::getGBKData(req.data), req.isprivate);
  });
}

std::string ReadDataB64(RequestContext& ctx) {
  return AnswerRead<readDataB64Response, dataNameRequest>(
      ctx, [&](const dataNameRequest&) { return SignCertApp(ctx); },
      [](auto& r, const std::string& c) { FillB64(r, c); });
}

std::string ReadDataText(RequestContext& ctx) {
  return AnswerRead<readDataTextResponse, dataNameRequest>(
      ctx, [&](const dataNameRequest&) { return SignCertApp(ctx); },
      [](auto& r, const std::string& c) { FillText(r, c); });
}

std::string DeleteData(RequestContext& ctx) {
  return AnswerRet<dataNameRequest>(
      ctx, [&](const dataNameRequest& req) { return DeleteObject(SignCertApp(ctx), req.name); });
}

std::string KLDeviceWriteDataB64(RequestContext& ctx) {
  return AnswerRet<klDeviceWriteDataB64Request>(ctx, [](const klDeviceWriteDataB64Request& req) {
    return WriteObject(EccAppBySN(req.deviceSN), req.name, common::Base64Decode(req.dataB64),
                       req.isPrivate);
  });
}

std::string KLDeviceReadDataB64(RequestContext& ctx) {
  return AnswerRead<klDeviceReadDataB64Response, klDeviceDataRequest>(
      ctx, DeviceApp, [](auto& r, const std::string& c) { FillB64(r, c); });
}

std::string KLDeviceWriteDataText(RequestContext& ctx) {
  return AnswerRet<klDeviceWriteDataTextRequest>(ctx, [](const klDeviceWriteDataTextRequest& req) {
    return WriteObject(EccAppBySN(req.deviceSN), req.name, common::getGBKData(req.data),
                       req.isPrivate);
  });
}

std::string KLDeviceReadDataText(RequestContext& ctx) {
  return AnswerRead<readDataTextResponse, klDeviceDataRequest>(
      ctx, DeviceApp, [](auto& r, const std::string& c) { FillText(r, c); });
}

std::string KLDeviceDeleteData(RequestContext& ctx) {
  return AnswerRet<klDeviceDataRequest>(
      ctx, [](const klDeviceDataRequest& req) { return DeleteObject(DeviceApp(req), req.name); });
}

std::string ReadRegB64(RequestContext& ctx) {
  return kit::Answer(ctx, [&]() -> Result<readRegB64Response> {
    readRegB64Request req;
    MW_TRY(kit::DecodeParam(ctx, req));
    MW_TRY_ASSIGN(auto&& key, common::Base64Decode(req.key));
    MW_TRY_ASSIGN(auto&& name, common::Base64Decode(req.name));
    MW_TRY_ASSIGN(auto&& value, config::ReadReg(key, name));
    readRegB64Response r;
    if (const auto* n = std::get_if<int64_t>(&value)) {
      r.value = *n;
    } else {
      r.value = common::Base64Encode(std::get<std::string>(value));
    }
    return r;
  });
}

}  // namespace mw::ws::handler::p11
