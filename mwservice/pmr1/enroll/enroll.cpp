#include "mwservice/pmr1/enroll/enroll.h"

namespace mw::pmr1::enroll {
namespace {

constexpr std::string_view kUnsupported = "不支持的PMR服务类型";

}  // namespace

Result<std::string> Client::Enroll(int signType, int zoomSize) {
  if (ClientType == "com") return EnrollImpClientCom().Enroll(signType, zoomSize);
  if (ClientType == "service") return EnrollImpClientService().Enroll(signType, zoomSize);
  return Fail(std::string(kUnsupported));
}

Result<ImageInfo> Client::EnrollImageInfo(int signType, int zoomSize) {
  if (ClientType == "com") return EnrollImpClientCom().EnrollImageInfo(signType, zoomSize);
  if (ClientType == "service") {
    return EnrollImpClientService().EnrollImageInfo(signType, zoomSize);
  }
  return Fail(std::string(kUnsupported));
}

Result<std::shared_ptr<EnrollClient>> NewClient(std::string_view clientType) {
  return std::make_shared<Client>(std::string(clientType));
}

void InstallEnrollClients() { SetEnrollClientFactory(NewClient); }

}  // namespace mw::pmr1::enroll
