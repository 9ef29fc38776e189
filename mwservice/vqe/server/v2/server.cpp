#include "mwservice/vqe/server/v2/server.h"

#include "mwservice/vqe/vqe.h"

namespace mw::vqe::server::v2 {

Result<CreateOrderResponse> VQWServer::CreateOrder(const CreateOrderRequest& r) const {
  MW_TRY_ASSIGN(auto&& body, PostForm(Name, Url, "/interface/v2/createOrder",
                                      {{"appId", r.AppId},
                                       {"opType", std::to_string(r.OpType)},
                                       {"transType", std::to_string(r.TransType)},
                                       {"qrCodeType", std::to_string(r.QrCodeType)},
                                       {"originalB64", r.OriginalB64},
                                       {"pdf", r.Pdf},
                                       {"sealPosition", r.SealPosition},
                                       {"sealPage", r.SealPage},
                                       {"original", r.Original},
                                       {"userId", r.UserId},
                                       {"certId", r.CertId},
                                       {"servicePassCode", r.ServicePassCode},
                                       {"clientUuid", r.ClientUuid}}));
  return DecodeReply<CreateOrderResponse>(body);
}

Result<QueryOrderResponse> VQWServer::QueryOrder(const std::string& serviceNo) const {
  MW_TRY_ASSIGN(auto&& body,
                PostForm(Name, Url, "/interface/v2/queryOrder", {{"serviceNo", serviceNo}}));
  return DecodeReply<QueryOrderResponse>(body);
}

}  // namespace mw::vqe::server::v2
