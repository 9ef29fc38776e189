#pragma once
// The enrolment clients that capture a handwritten signature from the pmr1 pad:
//   "service"  runs the enrolment program pmr1Enroll beside the service's program, which
//              writes its answer into a response file;
//   "com"      drives the enrolment control registered under its ProgID.
// Each call is a whole capture of its own and blocks until the person has signed (there is
// no time limit); nothing is shared between captures.

#include <memory>
#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/pmr1/enroll_client.h"

namespace mw::pmr1::enroll {

inline constexpr std::string_view kProgramName = "pmr1Enroll";
inline constexpr std::string_view kControlProgId = "ZavroEnrollCtrl.ZavroEnroll";
// The private folder of the response files.
inline constexpr std::string_view kResponseFolder = "zavro-pmr1";

// The enrolment program. The page that asked going away ends it, and the capture answers
// "取消操作".
class EnrollImpClientService {
 public:
  Result<std::string> Enroll(int signType, int zoomSize);
  Result<ImageInfo> EnrollImageInfo(int signType, int zoomSize);
};

// The control, created on the calling thread for one capture.
class EnrollImpClientCom {
 public:
  Result<std::string> Enroll(int signType, int zoomSize);
  // The picture must be a GIF; its size is the GIF's logical screen, its dpi 0.
  Result<ImageInfo> EnrollImageInfo(int signType, int zoomSize);
};

// The client of one type, "com" or "service" exactly; for any other type each call fails at
// once with "不支持的PMR服务类型".
class Client final : public EnrollClient {
 public:
  explicit Client(std::string clientType) : ClientType(std::move(clientType)) {}
  const std::string ClientType;

  Result<std::string> Enroll(int signType, int zoomSize) override;
  Result<ImageInfo> EnrollImageInfo(int signType, int zoomSize) override;
};

Result<std::shared_ptr<EnrollClient>> NewClient(std::string_view clientType);

// Makes NewClient the process's enrolment client factory.
void InstallEnrollClients();

}  // namespace mw::pmr1::enroll
