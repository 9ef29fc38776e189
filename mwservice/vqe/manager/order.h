#pragma once
// One poll of each protocol version, read the same way by the order flows and the common login.

#include <string>

#include "mwservice/vqe/manager/flow.h"

namespace mw::vqe::manager {

// v1: -2 is a lapsed order; another non-zero status fails with the reply's message; a
// finished order (data.status 1) is reported as "mkey". A reply without data is unfinished.
Poll PollV1(const server::v1::VQWServer& server, const std::string& serviceNo, Report& out);
// v2: the same without the lapse.
Poll PollV2(const server::v2::VQWServer& server, const std::string& serviceNo, Report& out);

// The error of a refused order: the reply's message.
Error Refused(const std::string& msg);

// Creates an order; a refusal (status not 0) is an error, and so is a v2 reply without data.
Result<server::v1::CreateQrOrderResponse> CreateV1(const server::v1::VQWServer& server,
                                                   const server::v1::CreateQrOrderRequest& req);
Result<server::v2::CreateOrderData> CreateV2(const server::v2::VQWServer& server,
                                             const server::v2::CreateOrderRequest& req);
// The QR lifetime of a v1 order.
int32_t LifetimeV1(const server::v1::CreateQrOrderResponse& r);

}  // namespace mw::vqe::manager
