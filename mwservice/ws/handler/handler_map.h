#pragma once
// One service's method table and the dispatch of the "|"-separated frames of web pages.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/log.h"
#include "mwservice/common/rw_lock.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler {

// One web method: the reply text for a call. Its errors are inside the reply.
using Handler = std::function<std::string(RequestContext&)>;

// A method with a big reply reserves this much room beyond it: the frame's prefix ("1|name|"
// and the header of protocol 2) then goes in front of it without a copy of the reply.
inline constexpr size_t kReplyPrefixRoom = 4096;

// The welcome record, as the page sends it and as a version-2 answer is written.
struct WelcomeParam {
  std::string name;
  int64_t time = 0;
  int32_t version = 0;
  int32_t acceptVersion = 0;
  std::string error;
  MW_JSON(WelcomeParam, MW_F(name), MW_F(time), MW_F(version), MW_F(acceptVersion), MW_F(error))
};

class HandlerMap {
 public:
  HandlerMap() = default;
  // A table that accepts only these names (the names a service answers).
  HandlerMap(std::string table, std::vector<std::string> names);
  HandlerMap(const HandlerMap&) = delete;
  HandlerMap& operator=(const HandlerMap&) = delete;

  // Enters a method with its rule for an empty parameter; fails for a name the table does
  // not list or one entered already. Tables are filled before any listener starts and only
  // read afterwards.
  Status Add(const std::string& name, Handler h, EmptyParam emptyParam = EmptyParam::Decode);
  // Runs the method alone: it waits for the running calls of this table and holds new ones.
  void SetExclusive(const std::string& name);
  // The method's reply carries secrets (decrypted content, random bytes): its log line shows
  // none of its members but ret and msg.
  void SetSecretReply(const std::string& name) { secretReplies_.insert(name); }
  // A member key (of requests and replies alike) that carries personal data or a secret:
  // the table's log lines mask it. At most log::kLongestMaskedKey characters.
  Status SetSecretMember(std::string_view key);

  bool Has(const std::string& name) const { return handlers_.count(name) != 0; }
  bool IsExclusive(const std::string& name) const { return lockHandlers_.count(name) != 0; }
  bool IsSecretReply(std::string_view name) const { return secretReplies_.count(name) != 0; }
  const log::MaskedKeys& SecretMembers() const { return secretMembers_; }
  const std::string& Table() const { return table_; }
  const std::vector<std::string>& Names() const { return names_; }

  // The reply frame for one frame; always one frame, also for a bad one. The frame's
  // parameter text moves into the context, so that a big frame is not copied.
  std::string HandleRequest(RequestContext& ctx, std::string frame);

 private:
  std::string Dispatch(RequestContext& ctx, std::string& frame,
                       const std::vector<std::string_view>& fields);
  std::string Welcome(RequestContext& ctx, std::string_view record);
  std::string CallV1(RequestContext& ctx, std::string& frame,
                     const std::vector<std::string_view>& fields);
  std::string CallV2(RequestContext& ctx, std::string& frame,
                     const std::vector<std::string_view>& fields);
  struct Method {
    Handler handler;
    EmptyParam emptyParam;
  };
  std::string Run(RequestContext& ctx, const Method& m, std::string_view tag);

  std::string table_;
  std::vector<std::string> names_;
  std::set<std::string, std::less<>> allowed_;
  // Hashed: each call looks its name up in both.
  std::unordered_map<std::string, Method> handlers_;
  std::unordered_set<std::string> lockHandlers_;
  std::set<std::string, std::less<>> secretReplies_;
  log::MaskedKeys secretMembers_;
  common::WriterPreferringLock lock_;
};

// The answer to an unreadable welcome: the reader's message as a JSON string.
std::string WelcomeErrorFrame(std::string_view readerMessage);

// The reply frame of a failure that escaped a method or the dispatch.
std::string PanicResponse(const RequestContext& ctx, std::string_view frame);

}  // namespace mw::ws::handler
