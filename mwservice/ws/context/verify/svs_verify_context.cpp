#include "mwservice/ws/context/verify/svs_verify_context.h"

#include <chrono>

namespace mw::ws::context::verify {

Status SvsVerifyContext::VerifyCert(std::string_view cert, int verifyType) {
  if (verifyType == 1) return client_.VerifyCert(cert, 1, 0);
  if (verifyType == 2) return client_.VerifyCert(cert, 0, 1);
  return Fail("不支持的验证类型");
}

Status SvsVerifyContext::VerifyCertAtTime(std::string_view cert, int64_t time) {
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(time));
  return client_.VerifyCertAtTime(cert, common::der::Time::InLocalZone(at));
}

Status SvsVerifyContext::VerifyCertSign(ByteView data, std::string_view cert,
                                        std::string_view signature, int, int verifyType) {
  return client_.VerifyCertSign(data, cert, signature, verifyType);
}

Status SvsVerifyContext::VerifySign(ByteView data, std::string_view cert,
                                    std::string_view signature, int) {
  return client_.VerifySign(data, cert, signature);
}

Status SvsVerifyContext::VerifySignHash(ByteView, std::string_view, std::string_view, int) {
  return Fail("不支持验证摘要签名");
}

}  // namespace mw::ws::context::verify
