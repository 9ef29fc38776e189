#pragma once
// The enrolment client: captures a handwritten signature as an image. The process installs
// the factory that makes clients by type ("service" runs the enrolment program, "com" drives
// the enrolment control); until one is installed every request fails with a plain error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/common/error.h"

namespace mw::pmr1 {

struct ImageInfo {
  std::vector<uint8_t> image;
  int32_t width = 0;
  int32_t height = 0;
  int32_t dpi = 0;  // 0: unknown
};

class EnrollClient {
 public:
  virtual ~EnrollClient() = default;
  // Each blocks until the person has signed or the capture failed. Enroll answers the image
  // file as the capture gives it, in Base64 (it may be empty); EnrollImageInfo its bytes and size.
  virtual Result<std::string> Enroll(int handSignType, int zoomSize) = 0;
  virtual Result<ImageInfo> EnrollImageInfo(int handSignType, int zoomSize) = 0;
};

using EnrollClientFactory =
    std::function<Result<std::shared_ptr<EnrollClient>>(std::string_view clientType)>;

// Replaces the installed factory; an empty one uninstalls it.
void SetEnrollClientFactory(EnrollClientFactory factory);

// A client of the type from the installed factory, or "没有安装签名采集客户端".
Result<std::shared_ptr<EnrollClient>> NewEnrollClient(std::string_view clientType);

}  // namespace mw::pmr1
