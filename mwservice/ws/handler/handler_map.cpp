#include "mwservice/ws/handler/handler_map.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/log.h"

namespace mw::ws::handler {
namespace {

std::string ErrorObject(WebErrorCode code) { return CreateErrorResponse("", WebError(code)); }

std::string HeaderField(const std::string& id) { return json::ToJson(RequestHeader{id}); }

// Moves what follows the n-th "|" (the last field with every later "|" kept) into the
// parameters. The frame keeps the fields before it: all that a failure answer reads.
void TakeParam(RequestContext& ctx, std::string& frame, const std::vector<std::string_view>& fields,
               size_t n) {
  if (fields.size() <= n) {  // fewer than n "|"
    ctx.param.clear();
    return;
  }
  // The fields are views of the frame, split at every "|": the n-th starts behind the n-th.
  const size_t pos = static_cast<size_t>(fields[n].data() - frame.data());
  if (frame.size() - pos <= ctx.param.capacity()) {
    // Fits in place: copied, and the frame's copy wiped as the moved buffer would be.
    ctx.param.assign(frame, pos);
    explicit_bzero(frame.data() + pos, frame.size() - pos);
    frame.resize(pos);
    return;
  }
  std::string head = frame.substr(0, pos);
  ctx.param = std::move(frame);
  ctx.param.erase(0, pos);
  frame = std::move(head);
}

int32_t ConnectionVersion(const RequestContext& ctx) {
  return ctx.connection ? ctx.connection->Version() : 0;
}

std::string CallStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  if (char** names = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) {
      out += names[i];
      out += '\n';
    }
    std::free(names);
  }
  if (out.size() > 4096) out.resize(4096);
  return out;
}

void LogPanic(std::string_view what) {
  ws::LogError("HandleRequest", "panic: " + std::string(what));
  // The stack (up to 4 KiB) as a value of its own, so that it is not cut as a frame is.
  ws::LogInfo("panic print stack", "----> ", CallStack(), "\n");
}

// Holds the table's lock for one call, shared or exclusive, and logs both ends.
class CallLock {
 public:
  CallLock(common::WriterPreferringLock& lock, bool exclusive, std::string_view tag,
           const std::string& name)
      : lock_(lock), exclusive_(exclusive), tag_(tag), name_(name) {
    if (exclusive_) {
      lock_.lock();
      ws::LogDebug(tag_, "handler ", name_, " get exclude lock");
    } else {
      lock_.lock_shared();
      ws::LogDebug(tag_, "handler ", name_, " get read lock");
    }
  }
  ~CallLock() {
    if (exclusive_) {
      lock_.unlock();
      ws::LogDebug(tag_, "handler ", name_, " release exclude lock");
    } else {
      lock_.unlock_shared();
      ws::LogDebug(tag_, "handler ", name_, " release read lock");
    }
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  common::WriterPreferringLock& lock_;
  bool exclusive_;
  std::string_view tag_;
  const std::string& name_;
};

}  // namespace

HandlerMap::HandlerMap(std::string table, std::vector<std::string> names)
    : table_(std::move(table)), names_(std::move(names)), allowed_(names_.begin(), names_.end()) {}

Status HandlerMap::Add(const std::string& name, Handler h, EmptyParam emptyParam) {
  if (!names_.empty() && !allowed_.count(name)) {
    return Fail("method " + name + " is not a name of table " + table_);
  }
  if (!handlers_.emplace(name, Method{std::move(h), emptyParam}).second) {
    return Fail("method " + name + " entered twice in table " + table_);
  }
  return {};
}

void HandlerMap::SetExclusive(const std::string& name) { lockHandlers_.insert(name); }

std::string HandlerMap::HandleRequest(RequestContext& ctx, std::string frame) {
  try {
    // The thread's fields are kept for its next frame, so a call allocates none. The dispatch
    // reads them only before the method runs: a frame dispatched inside a method is harmless.
    thread_local std::vector<std::string_view> fields;
    SplitFields(frame, fields);
    return Dispatch(ctx, frame, fields);
  } catch (const std::exception& e) {
    LogPanic(e.what());
  } catch (...) {
    LogPanic("unknown exception");
  }
  return PanicResponse(ctx, frame);
}

std::string HandlerMap::Dispatch(RequestContext& ctx, std::string& frame,
                                 const std::vector<std::string_view>& fields) {
  if (fields.size() < 2) return "1|unknown|" + ErrorObject(ErrMessageFormat);
  if (fields[0] == "0") return Welcome(ctx, fields[1]);
  if (fields[0] == "1") {
    // The connection's version, fixed by its last welcome, decides the layout.
    if (ConnectionVersion(ctx) <= 1) return CallV1(ctx, frame, fields);
    return CallV2(ctx, frame, fields);
  }
  return "1|unknown|" + ErrorObject(ErrMessageFormat);
}

std::string HandlerMap::Welcome(RequestContext& ctx, std::string_view record) {
  WelcomeParam p;
  if (auto st = json::Unmarshal(record, p); !st) {
    return WelcomeErrorFrame(st.error().message);
  }
  if (p.version == 0 || p.version == 1) {
    if (ctx.connection) ctx.connection->SetVersion(1);
    return "0|Welcome " + std::string(record);
  }
  WelcomeParam answer;
  answer.name = p.name;
  answer.time = p.time;
  answer.version = p.version;
  if (p.version == 2) {
    if (ctx.connection) ctx.connection->SetVersion(2);
    answer.acceptVersion = 2;
  } else {
    answer.error = "不支持的协议版本v" + std::to_string(p.version);
  }
  return "0|Welcome " + json::ToJson(answer);
}

Status HandlerMap::SetSecretMember(std::string_view key) {
  if (key.empty() || key.size() > log::kLongestMaskedKey) {
    return Fail("secret member key " + std::string(key) + ": too long to be masked");
  }
  secretMembers_.emplace_back(key);
  return {};
}

std::string HandlerMap::Run(RequestContext& ctx, const Method& m, std::string_view tag) {
  // A PIN or key in the parameters leaves no copy in the frame's buffer once the call ends,
  // whichever way it ends; the request records hold theirs as wiped secrets.
  struct Wipe {
    RequestContext& ctx;
    ~Wipe() { WipeSecretParam(ctx); }
  } wipe{ctx};
  CallLock lock(lock_, lockHandlers_.count(ctx.name) != 0, tag, ctx.name);
  ctx.emptyParam = m.emptyParam;
  return m.handler(ctx);
}

std::string HandlerMap::CallV1(RequestContext& ctx, std::string& frame,
                               const std::vector<std::string_view>& fields) {
  ctx.version = 1;
  ctx.header.reset();
  std::string name(fields[1]);
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return "1|" + name + "|" + ErrorObject(ErrMessage);
  ctx.name = name;
  TakeParam(ctx, frame, fields, 2);  // fields are not read past here
  std::string reply = Run(ctx, it->second, "handleRequestV1");
  // In place where the method left room for it, with no string of its own.
  reply.insert(0, name.size() + 3, '|');
  reply[0] = '1';
  name.copy(reply.data() + 2, name.size());
  return reply;
}

std::string HandlerMap::CallV2(RequestContext& ctx, std::string& frame,
                               const std::vector<std::string_view>& fields) {
  std::string name(fields[1]);
  if (fields.size() < 3) {
    LogPanic("call of protocol 2 without request header");
    return "1|" + name + "|" + ErrorObject(ErrPanic);
  }
  RequestHeader header;
  if (auto st = json::Unmarshal(fields[2], header); !st) {
    return "1|" + name + "|" + HeaderField("") + "|" + ErrorObject(ErrMessageFormat);
  }
  ctx.version = 2;
  ctx.header = header;
  std::string prefix = "1|" + name + "|" + HeaderField(header.id) + "|";
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return prefix + ErrorObject(ErrMessage);
  ctx.name = name;
  TakeParam(ctx, frame, fields, 3);  // fields are not read past here
  std::string reply = Run(ctx, it->second, "handleRequestV2");
  reply.insert(0, prefix);  // in place where the method left room for it
  return reply;
}

std::string WelcomeErrorFrame(std::string_view readerMessage) {
  // Escaped, so that the answer stays readable JSON whatever the message holds.
  std::string out = "0|Welcome {\"error\": ";
  json::AppendString(out, readerMessage);
  out += "}";
  return out;
}

std::string PanicResponse(const RequestContext& ctx, std::string_view frame) {
  auto fields = SplitFields(frame);
  if (fields.size() < 2) return "1|unknown|" + ErrorObject(ErrPanic);
  std::string prefix = "1|" + std::string(fields[1]) + "|";
  if (ConnectionVersion(ctx) == 2 && fields.size() >= 3) {
    RequestHeader h;
    if (!json::Unmarshal(fields[2], h)) h.id.clear();
    prefix += HeaderField(h.id) + "|";
  }
  return prefix + ErrorObject(ErrPanic);
}

}  // namespace mw::ws::handler
