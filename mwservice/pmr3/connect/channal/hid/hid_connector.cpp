#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"

#include <algorithm>
#include <utility>

#include "mwservice/common/cancel_signal.h"
#include "mwservice/pmr3/config/log.h"
#include "mwservice/pmr3/connect/channal/hid/blocks.h"
#include "platform/executable.h"
#include "platform/folders.h"

namespace mw::pmr3::connect::channal::hid {

std::string DefaultHidLibPath() {
  auto dir = platform::ExecutableDir();
  // Below the program's folder, never the working folder, where anybody may plant a library.
  return dir ? platform::JoinPath(*dir, "pmr3/hid/VX/libWYQDll.so") : std::string();
}

Status LoadHidLib(vx::HidVxLibrary& lib, const std::string& path) {
  int n = path.empty() ? -1 : lib.Load(path.c_str());
  if (n == 0) return {};
  config::LogError("LoadHidVX", Error::Text("can not load HID VX:" + std::to_string(n)));
  return Fail(kErrLoad);
}

HidConnector::HidConnector(vx::HidVxLibrary& lib, std::string path)
    : lib_(lib), path_(std::move(path)) {}

HidConnector::~HidConnector() { Stop(); }

void HidConnector::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  task_ = std::thread([this] { Run(); });
}

void HidConnector::Stop() {
  bool wake;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (Package* p : in_) {
      p->err = Fail(kErrStopped);
      p->taken = p->done = true;
    }
    in_.clear();
    wake = inLibraryRead_;
  }
  cv_.notify_all();
  // A read waiting in the library for a report that will not come.
  if (wake) lib_.Close();
  if (task_.joinable()) task_.join();
}

Status HidConnector::Post(Package& pkg) {
  // Made before the lock: for a page gone already it runs at once. The flag is shared: the
  // handler may still run after this call has returned.
  auto pageGone = std::make_shared<bool>(false);
  common::CancelHook pageEnd(common::CurrentCancel(), [this, pageGone] {
    {
      std::lock_guard lock(mu_);
      *pageGone = true;
    }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (stopping_) return Fail(kErrStopped);
  in_.push_back(&pkg);
  cv_.notify_all();
  // A write alone is released once taken; the others wait for their own package back.
  const bool writeOnly = pkg.resp == nullptr;
  while (!(writeOnly ? pkg.taken : pkg.done)) {
    // Still queued: it leaves the queue (a write alone whose frame is being read stays).
    if (*pageGone && !pkg.taken && std::erase(in_, &pkg) > 0) return Fail(common::kCancelled);
    if (*pageGone && !pkg.abandon) {
      // The connector ends it at its next read, or now when it waits in one for it.
      pkg.abandon = common::kCancelled;
      if (inLibraryRead_ && current_ == &pkg && !closing_ && closedSerial_ != readSerial_) {
        GiveUpRead(lock, common::kCancelled);
        continue;
      }
    }
    // Every waiting caller watches the read in progress, whichever package it serves.
    if (inLibraryRead_ && !closing_ && closedSerial_ != readSerial_ && idleLimit_.count() > 0) {
      const auto until = readStart_ + idleLimit_;
      if (std::chrono::steady_clock::now() >= until) {
        GiveUpRead(lock, channal::kErrIdle);
        continue;
      }
      cv_.wait_until(lock, until);
    } else {
      cv_.wait(lock);
    }
  }
  if (writeOnly) return {};
  return pkg.err;
}

void HidConnector::GiveUpRead(std::unique_lock<std::mutex>& lock, const char* why) {
  if (current_ && !current_->abandon) current_->abandon = why;
  closedSerial_ = readSerial_;
  closing_ = true;
  lock.unlock();
  config::LogError("HidConnector", Error::Text(std::string("read given up: ") + why));
  // Closing is the library's one way to end a read that waits.
  lib_.Close();
  lock.lock();
  closing_ = false;
  reopen_ = true;
  cv_.notify_all();
}

void HidConnector::SetIdleLimit(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mu_);
    idleLimit_ = limit;
  }
  cv_.notify_all();
}

void HidConnector::Reopen() {
  bool again;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_ || !closing_; });
    again = std::exchange(reopen_, false);
  }
  if (again) lib_.Open();
}

Status HidConnector::Exchange(channal::RequestMessage& req, channal::ResponseMessage* resp) {
  Package pkg;
  pkg.req = &req;
  pkg.resp = resp;
  return Post(pkg);
}

Status HidConnector::Read(channal::ResponseMessage& resp) {
  Package pkg;
  pkg.resp = &resp;
  return Post(pkg);
}

Status HidConnector::Write(channal::RequestMessage& req) {
  Package pkg;
  pkg.req = &req;
  return Post(pkg);
}

HidConnector::Package* HidConnector::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopping_ || !in_.empty(); });
  if (stopping_) return nullptr;
  Package* p = in_.front();
  in_.pop_front();
  if (p->resp) {
    p->taken = true;
    current_ = p;
    cv_.notify_all();
    return p;
  }
  // A write alone belongs to the connector from here on. Its frame is read from the request
  // first, while the caller waits: once released, the caller's request is gone.
  auto* own = new Package;
  own->taken = true;
  lock.unlock();
  if (auto content = p->req->GetContent(); !content) {
    own->err = Fail(content.error());
  } else if (auto sources = p->req->GetAttachFiles(); !sources) {
    own->err = Fail(sources.error());
  } else {
    own->content = std::move(*content);
    own->sources = std::move(*sources);
  }
  lock.lock();
  p->taken = true;
  current_ = own;
  cv_.notify_all();
  return own;
}

void HidConnector::Finish(Package& pkg) {
  // A caller's package is its own again once done: not looked at after that.
  const bool own = pkg.resp == nullptr;
  {
    std::lock_guard lock(mu_);
    if (current_ == &pkg) current_ = nullptr;
    if (!own) pkg.done = true;
  }
  if (own) {
    delete &pkg;
    return;
  }
  cv_.notify_all();
}

void HidConnector::Run() {
  auto loaded = LoadHidLib(lib_, path_.empty() ? DefaultHidLibPath() : path_);
  if (!loaded) {
    // Without the library every caller is answered at once; writes alone are dropped.
    while (Package* p = Take()) {
      if (p->resp) p->err = Fail(loaded.error());
      Finish(*p);
    }
    return;
  }
  lib_.Open();
  while (Package* p = Take()) {
    Reopen();
    Status st;
    if (!p->resp) {
      // Nobody waits for a write alone's outcome.
      if (p->err) st = WriteFrame(p->content, std::move(p->sources));
    } else {
      if (p->req) st = WriteRequest(*p->req);
      if (st) st = ReadReply(*p->resp);
    }
    p->err = st;
    Finish(*p);
  }
  lib_.Close();
}

Result<int> HidConnector::LibraryRead(Block& block) {
  // Marked under the lock, so that Stop, or a caller giving the read up, either sees the
  // read and wakes it or is seen here.
  uint64_t serial;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_ || !closing_; });
    if (stopping_) return Fail(kErrStopped);
    if (current_ && current_->abandon) return Fail(current_->abandon);
    inLibraryRead_ = true;
    readStart_ = std::chrono::steady_clock::now();
    serial = ++readSerial_;
  }
  // The waiting callers time the read.
  cv_.notify_all();
  int rc = lib_.Read(block.data());
  std::lock_guard lock(mu_);
  inLibraryRead_ = false;
  if (stopping_) return Fail(kErrStopped);
  if (closedSerial_ == serial) {
    reopen_ = true;
    return Fail(current_ && current_->abandon ? current_->abandon : channal::kErrIdle);
  }
  return rc;
}

Status HidConnector::WriteRequest(channal::RequestMessage& req) {
  MW_TRY_ASSIGN(auto content, req.GetContent());
  MW_TRY_ASSIGN(auto sources, req.GetAttachFiles());
  return WriteFrame(content, std::move(sources));
}

Status HidConnector::WriteFrame(const std::string& content,
                                std::vector<std::shared_ptr<channal::Source>> sources) {
  BlockCutter cutter(content, std::move(sources));
  for (;;) {
    MW_TRY_ASSIGN(auto block, cutter.Next());
    if (!block) return {};
    if (lib_.Write(block->data()) != 0) return Fail(kErrSend);
    Block ack{};
    MW_TRY_ASSIGN(int rc, LibraryRead(ack));
    if (rc != 0 || ack[0] != 1) return Fail(kErrReceive);
  }
}

Status HidConnector::ReadReply(channal::ResponseMessage& resp) {
  BlockReader reader(resp);
  for (;;) {
    Block block{};
    MW_TRY_ASSIGN(int rc, LibraryRead(block));
    if (rc != 0) return Fail(kErrReceive);
    auto step = reader.NextBlock(block);
    Block ack{};
    ack[0] = step ? 1 : 0;
    if (lib_.Write(ack.data()) != 0) return Fail(kErrSend);
    if (!step) return Fail(std::move(step).error());
    if (*step) return {};
  }
}

}  // namespace mw::pmr3::connect::channal::hid
