#pragma once
// The web-seal methods' part of the environment: the configured context and upload bound,
// and what the set keeps between calls for every connection of its service alike. The kept
// seal list has the list lock, which a lookup holds across its device and context calls;
// the last verification and the one pending upload have the state lock, which is held only
// around reading and writing them. Key arrivals and removals empty the kept list on a task
// of the set's own, so that the event dispatcher never waits for a lookup.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/serial_task.h"
#include "mwservice/seal/context/seal_context.h"
#include "mwservice/ws/handler/request_context.h"
#include "mwservice/ws/handler/webseal/records.h"

namespace mw::ws::handler::webseal {

inline constexpr uint64_t kDefaultMaxPendingSize = 256ull << 20;

struct WebSealSettings {
  std::string context;                               // the seal context every method works on
  uint64_t maxPendingSize = kDefaultMaxPendingSize;  // bytes of a result sent in pieces
};

// What the last VerifyAndShowSealWithResult left.
struct Verification {
  std::optional<Error> lastError;  // none: it passed, or none was made
  std::string currentSeal;         // base64 seal of the signature; empty when it had none
  std::string verifiedPic;         // base64 picture of the last P7 signature without seal
};

class WebSealEnv {
 public:
  // Subscribes the list-clearing callback to key events 1 and 2.
  static std::shared_ptr<WebSealEnv> New(WebSealSettings settings);
  // Unsubscribes and ends the clearing task.
  ~WebSealEnv();
  WebSealEnv(const WebSealEnv&) = delete;
  WebSealEnv& operator=(const WebSealEnv&) = delete;

  const WebSealSettings& Settings() const { return settings_; }

  // fn(list) under the list lock; an empty list is no list kept.
  template <class F>
  decltype(auto) WithSeals(F&& fn) {
    std::lock_guard lock(listMu_);
    return fn(seals_);
  }
  // Empties the kept list.
  void cleanSealCache();

  Verification LastVerification() const;
  // The outcome of a verification; a picture replaces the kept one only when one was taken.
  void SetVerification(std::optional<Error> outcome, std::string seal,
                       std::optional<std::string> picture);

  // One piece of an upload, through DoSubPacket under the state lock: the joined request
  // once the last piece is in, none while more are to come. A first piece replaces the
  // pending upload; a piece that fails, or whose joined result would pass the bound, empties
  // it.
  Result<std::optional<verifyAndShowSealWithResultRequest>> TakePiece(
      verifyAndShowSealWithResultRequest&& piece);
  // A piece refused before it reached the upload empties it too.
  void DropUpload();

 private:
  explicit WebSealEnv(WebSealSettings settings) : settings_(std::move(settings)) {}
  const WebSealSettings settings_;

  std::mutex listMu_;  // the list lock
  std::vector<seal::context::SealItem> seals_;

  mutable std::mutex stateMu_;  // the state lock
  Verification verification_;
  std::optional<verifyAndShowSealWithResultRequest> pending_;

  common::SerialTask cleaning_;  // last: it ends before the list goes
};

// The web-seal part of the call's environment; 0xE0110001 where the service runs without.
Result<WebSealEnv*> WebSeal(const RequestContext& ctx);

}  // namespace mw::ws::handler::webseal
