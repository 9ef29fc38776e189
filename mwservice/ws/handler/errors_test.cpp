#include "mwservice/ws/handler/errors.h"

#include <gtest/gtest.h>

#include "mwservice/middleware/merror.h"

namespace mw::ws::handler {
namespace {

TEST(CreateErrorResponse, ProgramErrorsCarryTheirCodeAsSigned32Bit) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {WebError(ErrMessage), R"({"ret":-535822335,"msg":"消息错误"})"},
      {WebError(ErrParamFormat), R"({"ret":-535822334,"msg":"参数格式错误"})"},
      {WebError(ErrMessageFormat), R"({"ret":-535822330,"msg":"消息格式错误"})"},
      {WebError(ErrSealInit), R"({"ret":-535756799,"msg":"签章环境初始化失败"})"},
      {middleware::MError(middleware::ErrNoUi),
       R"({"ret":-536080383,"msg":"没有设置中间件UI实现"})"},
      // Any other error answers -1 with its text, escaped as the service writes JSON.
      {Error::Text("bad <input> & \"more\""),
       R"({"ret":-1,"msg":"bad \u003cinput\u003e \u0026 \"more\""})"},
      {Error(ErrorKind::Skf, 0x0A000005, "Unknown Error"), R"({"ret":-1,"msg":"Unknown Error"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateErrorResponse("AnyMethod", c.err), c.want) << c.err.message;
  }
}

TEST(Response, AloneIsRetZero) { EXPECT_EQ(json::ToJson(Response{}), R"({"ret":0})"); }

}  // namespace
}  // namespace mw::ws::handler
