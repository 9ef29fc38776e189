#include "mwservice/pmr1/enroll_client.h"

#include <mutex>
#include <utility>

namespace mw::pmr1 {

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}

EnrollClientFactory& Factory() {
  static EnrollClientFactory f;
  return f;
}

}  // namespace

void SetEnrollClientFactory(EnrollClientFactory factory) {
  std::lock_guard lk(FactoryMutex());
  Factory() = std::move(factory);
}

Result<std::shared_ptr<EnrollClient>> NewEnrollClient(std::string_view clientType) {
  EnrollClientFactory f;
  {
    std::lock_guard lk(FactoryMutex());
    f = Factory();
  }
  if (!f) return Fail("没有安装签名采集客户端");
  return f(clientType);
}

}  // namespace mw::pmr1
