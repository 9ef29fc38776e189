#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/cancel_signal.h"
#include "mwservice/common/command.h"
#include "mwservice/common/config_file.h"
#include "mwservice/common/json.h"
#include "mwservice/pmr1/enroll/enroll.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace mw::pmr1::enroll {
namespace {

struct Pmr1EnrollResponse {
  int32_t ret = 0;
  std::string message;
  std::string image;  // Base64 of the picture file
  MW_JSON(Pmr1EnrollResponse, MW_F(ret), MW_F(message), MW_F(image))
};

struct EnrollMixedImageInfo {
  std::string image;  // Base64
  int32_t width = 0;
  int32_t height = 0;
  int32_t dpi = 0;
  MW_JSON(EnrollMixedImageInfo, MW_F(image), MW_F(width), MW_F(height), MW_F(dpi))
};

struct Pmr1EnrollImageInfoResponse {
  int32_t ret = 0;
  std::string message;
  std::optional<EnrollMixedImageInfo> image;
  MW_JSON(Pmr1EnrollImageInfoResponse, MW_F(ret), MW_F(message), MW_F(image))
};

// The response file goes when the capture ends, whichever way.
struct ResponseFile {
  std::string path;
  ~ResponseFile() { ::unlink(path.c_str()); }
};

// Runs the program for the function and answers what it wrote into its response file.
Result<std::string> Capture(const std::string& fun, int signType, int zoomSize) {
  MW_TRY_ASSIGN(auto&& dir, platform::ExecutableDir());
  const std::string program = platform::JoinPath(dir, std::string(kProgramName));
  MW_TRY_ASSIGN(auto&& folder, platform::PrivateFolder(kResponseFolder));
  MW_TRY_ASSIGN(auto&& made, platform::CreatePrivateFile(folder, "pmr1-enroll-", ".json"));
  ::close(made.second);
  const ResponseFile resp{made.first};

  auto page = common::CurrentCancel();
  if (page && page->Cancelled()) return Fail(common::kCancelled);
  common::CommandOptions options;
  options.Attach = true;
  MW_TRY_ASSIGN(auto&& started,
                common::StartCommand(program, options,
                                     {"-fun", fun, "-signType", std::to_string(signType),
                                      "-zoomSize", std::to_string(zoomSize), "-resp", resp.path}));
  std::shared_ptr<common::Process> proc = std::move(started);
  // A person signs: no time limit, but the program ends with the page that asked for it.
  common::CancelHook onPageEnd(page, [proc] { (void)proc->Kill(); });
  auto exit = proc->Wait();
  if (page && page->Cancelled()) return Fail(common::kCancelled);
  // "exit status N": the response file is not read then.
  MW_TRY(exit);
  return common::ReadWholeFile(resp.path);
}

}  // namespace

Result<std::string> EnrollImpClientService::Enroll(int signType, int zoomSize) {
  MW_TRY_ASSIGN(auto&& text, Capture("enroll", signType, zoomSize));
  Pmr1EnrollResponse resp;
  MW_TRY(json::Unmarshal(text, resp));
  if (resp.ret != 0) return Fail(std::move(resp.message));
  return std::move(resp.image);
}

Result<ImageInfo> EnrollImpClientService::EnrollImageInfo(int signType, int zoomSize) {
  MW_TRY_ASSIGN(auto&& text, Capture("enrollImageInfo", signType, zoomSize));
  Pmr1EnrollImageInfoResponse resp;
  MW_TRY(json::Unmarshal(text, resp));
  if (resp.ret != 0) return Fail(std::move(resp.message));
  if (!resp.image) return Fail("未获取到签字图片");
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(resp.image->image));
  ImageInfo info;
  info.image.assign(bytes.begin(), bytes.end());
  info.width = resp.image->width;
  info.height = resp.image->height;
  info.dpi = resp.image->dpi;
  return info;
}

}  // namespace mw::pmr1::enroll
