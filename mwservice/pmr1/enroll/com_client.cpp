#include <stb/stb_image.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/pmr1/enroll/enroll.h"
#include "mwservice/pmr1/log.h"
#include "platform/automation/apartment.h"
#include "platform/automation/class_registry.h"
#include "platform/automation/variant.h"
#include "platform/codepage.h"

namespace mw::pmr1::enroll {
namespace {

namespace au = platform::automation;

// What a failed operation of the control reads as: the description it left on the thread,
// else the system's text for its result.
std::string CallError(au::HRESULT hr) {
  if (auto description = au::TakeErrorInfo(); description && !description->empty()) {
    return platform::Utf16ToUtf8(*description);
  }
  return au::ResultText(hr);
}

// Runs its step when the scope ends: the clean-ups of a capture, in the reverse order of
// their registration.
class Undo {
 public:
  explicit Undo(std::function<void()> step) : step_(std::move(step)) {}
  ~Undo() { step_(); }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> step_;
};

// One capture on the calling thread, over one control instance.
class ControlCapture {
 public:
  explicit ControlCapture(std::string_view tag) : tag_(tag) {}

  Result<std::string> Run(int signType, int zoomSize) {
    LogDebug(tag_, "begin create zavro Enroll Control");
    // Counted per thread: a thread already initialised is fine, and the capture leaves the
    // count as it found it.
    const bool initialized = au::CoInitialize() >= 0;
    Undo apartment([initialized] {
      if (initialized) au::CoUninitialize();
    });
    au::ObjectPtr created;
    if (au::HRESULT hr = au::CreateInstanceByProgId(kControlProgId, &created); hr < 0) {
      return Fail("创建PMR1.0采集控件失败: " + au::ResultText(hr));
    }
    dispatch_ = std::move(created);
    LogDebug(tag_, "Create ok");
    Undo destroy([this] {
      dispatch_.reset();
      LogDebug(tag_, "Destroy ok");
    });

    MW_TRY(Step("Initialize", {}));
    Undo finalize([this] { CleanUp("Finalize"); });
    MW_TRY(Step("OpenDevice", {au::Variant::I4(signType)}));
    Undo closeDevice([this] { CleanUp("CloseDevice"); });
    MW_TRY(Step("Enroll", {}));
    au::Variant image;
    MW_TRY(Step("GetMixedImage", {au::Variant::I4(zoomSize)}, &image));
    return platform::Utf16ToUtf8(image.bstr());
  }

 private:
  Result<au::HRESULT> Invoke(std::string_view name, std::vector<au::Variant> args,
                             au::Variant* out) {
    au::TakeErrorInfo();  // an earlier call's description does not tell of this one
    au::Variant ignored;
    const au::HRESULT hr = dispatch_->Invoke(name, args, out ? out : &ignored);
    if (hr < 0) return Fail(CallError(hr));
    return hr;
  }

  Status Step(std::string_view name, std::vector<au::Variant> args, au::Variant* out = nullptr) {
    auto done = Invoke(name, std::move(args), out);
    if (done && out && out->type() != au::VarType::BStr) {
      done = Fail(std::string(name) + "返回值不是文本");
    }
    if (!done) {
      LogDebug(tag_, std::string(name) + " error=" + done.error().message);
      return Fail(std::move(done).error());
    }
    LogDebug(tag_, std::string(name) + " ok");
    return {};
  }

  // A clean-up's failure is only logged.
  void CleanUp(std::string_view name) {
    auto done = Invoke(name, {}, nullptr);
    LogDebug(tag_, done ? std::string(name) + " ok"
                        : std::string(name) + " error:" + done.error().message);
  }

  const std::string_view tag_;
  au::ObjectPtr dispatch_;
};

// The logical screen of a GIF whose frames all decode; else the decoder's text.
Result<std::pair<int32_t, int32_t>> GifSize(const std::string& bytes) {
  if (bytes.size() > INT_MAX) return Fail("图片过大");
  int* delays = nullptr;
  int width = 0, height = 0, frames = 0, channels = 0;
  stbi_uc* pixels = stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &delays, &width,
                                              &height, &frames, &channels, 0);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return Fail(why ? why : "not GIF");
  }
  stbi_image_free(pixels);
  stbi_image_free(delays);
  return std::pair{static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

}  // namespace

Result<std::string> EnrollImpClientCom::Enroll(int signType, int zoomSize) {
  return ControlCapture("Enroll").Run(signType, zoomSize);
}

Result<ImageInfo> EnrollImpClientCom::EnrollImageInfo(int signType, int zoomSize) {
  MW_TRY_ASSIGN(auto&& text, ControlCapture("EnrollImageInfo").Run(signType, zoomSize));
  if (text.empty()) return Fail("未获取到签字图片");
  MW_TRY_ASSIGN(auto&& bytes, common::Base64Decode(text));
  MW_TRY_ASSIGN(auto&& size, GifSize(bytes));
  ImageInfo info;
  info.image.assign(bytes.begin(), bytes.end());
  info.width = size.first;
  info.height = size.second;
  return info;
}

}  // namespace mw::pmr1::enroll
