#pragma once
// What the web-seal methods share: the request decoding with its log line, the configured
// context, the content by its encoding and the kept seal list's three lookups.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/seal/manager/context_holder.h"
#include "mwservice/ws/handler/sealapi/conventions.h"
#include "mwservice/ws/handler/webseal/webseal_env.h"

namespace mw::ws::handler::webseal {

using sealapi::Decode;

// The configured context in the seal manager of the call's environment; 0xE0110001
// "签章环境初始化失败" when it does not exist.
Result<std::shared_ptr<seal::manager::SealContextHolder>> FindWebSealContext(
    const RequestContext& ctx, const WebSealEnv& env);

// encode 1: the content's GBK bytes; 2: its base64 decoded; else "不支持的编码类型".
Result<std::string> DecodeContent(const std::string& content, int32_t encode);

// The lookups of the kept list, each under the list lock for its whole run.
// Lists the context afresh; the listing replaces the kept list, a failure leaves it.
Result<std::vector<seal::context::SealItem>> ListAfresh(WebSealEnv& env,
                                                        seal::manager::SealContextHolder& holder);
// The first seal of that serial in the kept list, listed afresh when none is kept;
// "找不到印章".
Result<seal::context::SealItem> KeptSeal(WebSealEnv& env, seal::manager::SealContextHolder& holder,
                                         const std::string& sn);
// The first kept seal of that serial whose key answers that it is present; else the first
// of that serial in a fresh listing; "找不到印章".
Result<seal::context::SealItem> OnlineSeal(WebSealEnv& env,
                                           seal::manager::SealContextHolder& holder,
                                           const std::string& sn);

}  // namespace mw::ws::handler::webseal
