#include "mwservice/vqe/server/v1/server.h"

#include "mwservice/vqe/vqe.h"

namespace mw::vqe::server::v1 {

Result<CreateQrOrderResponse> VQWServer::CreateQrOrder(const CreateQrOrderRequest& r) const {
  MW_TRY_ASSIGN(auto&& body, PostForm(Name, Url, "/interface/v1/createQrCode",
                                      {{"appId", r.AppId},
                                       {"opType", std::to_string(r.OpType)},
                                       {"transType", std::to_string(r.TransType)},
                                       {"qrCodeType", std::to_string(r.QrCodeType)},
                                       {"originalB64", r.OriginalB64},
                                       {"userId", r.UserId},
                                       {"certId", r.CertId}}));
  return DecodeReply<CreateQrOrderResponse>(body);
}

Result<LunXunGetResultResponse> VQWServer::LunXunGetResult(const std::string& serviceNo) const {
  MW_TRY_ASSIGN(auto&& body,
                PostForm(Name, Url, "/interface/v1/lunxunGetResult", {{"serviceNo", serviceNo}}));
  return DecodeReply<LunXunGetResultResponse>(body);
}

}  // namespace mw::vqe::server::v1
