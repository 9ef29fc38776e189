#pragma once
// The web-PDF methods' part of the environment: the seal context they work on, named by
// old-service webpdf-service context and read once at start, and the seal a page chose last,
// which every connection of the service shares.
#include <memory>
#include <mutex>
#include <string>

#include "mwservice/seal/context/seal_context.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::webpdf {

class WebPdfEnv {
 public:
  explicit WebPdfEnv(std::string context) : context_(std::move(context)) {}

  const std::string& Context() const { return context_; }

  // The selected seal; null until a SelectStamp has gone through. Only the lookup and the
  // replacement take the lock: choosing, reading and signing happen outside it.
  std::shared_ptr<const seal::context::SealItem> Selected() const {
    std::lock_guard lock(mu_);
    return selected_;
  }
  void Select(seal::context::SealItem item) {
    auto next = std::make_shared<const seal::context::SealItem>(std::move(item));
    std::lock_guard lock(mu_);
    selected_ = std::move(next);
  }

 private:
  const std::string context_;
  mutable std::mutex mu_;
  std::shared_ptr<const seal::context::SealItem> selected_;
};

// The web-PDF part of the call's environment; null when start-up gave none.
inline WebPdfEnv* WebPdf(const RequestContext& ctx) {
  return ctx.env ? ctx.env->webpdf.get() : nullptr;
}

}  // namespace mw::ws::handler::webpdf
