#include "plugins/frame/request.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "plugins/frame/text.h"

namespace plugins::frame {
namespace {

// Each nesting level costs the reader memory: a request of brackets alone stops here.
constexpr int kJsonDepthLimit = 512;

[[noreturn]] void WrongType(const char* key) {
  throw std::runtime_error(std::string("parameter of the wrong type: ") + key);
}

}  // namespace

std::string Params::Text(const char* key) const {
  const Json::Value& v = request_[key];
  if (v.isNull()) return {};
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  WrongType(key);
}

int32_t Params::Integer(const char* key) const {
  const Json::Value& v = request_[key];
  if (v.isNull()) return 0;
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (!v.isNumeric()) WrongType(key);
  if (v.isInt64()) {
    const int64_t n = v.asInt64();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      WrongType(key);
    }
    return static_cast<int32_t>(n);
  }
  if (v.isUInt64()) WrongType(key);  // above the signed 64-bit range
  const double d = std::trunc(v.asDouble());
  if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())) {
    WrongType(key);
  }
  return static_cast<int32_t>(d);
}

int32_t Params::IntegerOr(const char* key, int32_t def) const {
  return request_.isMember(key) ? Integer(key) : def;
}

bool ReadRequest(const std::string& data, Json::Value& request, Json::Value& reply) {
  request = Json::Value();
  if (data.empty()) return true;
  const std::string text = Utf8ToAnsi(data);
  Json::CharReaderBuilder b;
  b["stackLimit"] = kJsonDepthLimit;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  bool read = false;
  try {
    read = reader->parse(text.data(), text.data() + text.size(), &request, &errors);
  } catch (const Json::Exception& e) {
    errors = e.what();  // nested past the limit
  }
  if (!read) {
    request = Json::Value();
    reply["ret"] = -1;
    reply["msg"] = errors;
    return false;
  }
  // Keys cannot be read from anything but an object.
  if (!request.isObject()) throw std::runtime_error("the parameters are not an object");
  return true;
}

void UnknownName(Json::Value& reply) {
  reply["ret"] = -1;
  reply["msg"] = BstrToUtf8(u"消息错误");
}

}  // namespace plugins::frame
