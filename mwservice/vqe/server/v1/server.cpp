#include "mwservice/vqe/server/v1/server.h"

#include "mwservice/vqe/vqe.h"

namespace mw::vqe::v1 {

Result<CreateQrOrderResponse> VQWServer::CreateQrOrder(const CreateQrOrderRequest& r) const {
  auto body = PostForm(Name, Url, "/interface/v1/createQrCode",
                       {{"appId", r.AppId},
                        {"opType", std::to_string(r.OpType)},
                        {"transType", std::to_string(r.TransType)},
                        {"qrCodeType", std::to_string(r.QrCodeType)},
                        {"originalB64", r.OriginalB64},
                        {"userId", r.UserId},
                        {"certId", r.CertId}});
  if (!body) return tl::unexpected(body.error());
  return DecodeReply<CreateQrOrderResponse>(*body);
}

Result<LunXunGetResultResponse> VQWServer::LunXunGetResult(const std::string& serviceNo) const {
  auto body = PostForm(Name, Url, "/interface/v1/lunxunGetResult", {{"serviceNo", serviceNo}});
  if (!body) return tl::unexpected(body.error());
  return DecodeReply<LunXunGetResultResponse>(*body);
}

}  // namespace mw::vqe::v1
