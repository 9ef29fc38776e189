#pragma once
// For tests of the mw methods: the answer to parameters that do not decode.

#include <string>

namespace mw::ws::handler::mwapi {

inline const std::string kParamError = R"({"ret":-535822334,"msg":"参数格式错误"})";

}  // namespace mw::ws::handler::mwapi
