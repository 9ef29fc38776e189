#pragma once
// The inside of the I/O pool, for the servers that put their sockets on it. Boost comes in
// with it: include it only from a server's .cpp file.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "mwservice/common/io_pool.h"

namespace mw::common {

namespace asio = boost::asio;

// A socket of the pool, bound to its connection's strand by type: posts and completions take
// no type-erased executor.
using Strand = asio::strand<asio::io_context::executor_type>;
using StrandSocket = asio::basic_stream_socket<asio::ip::tcp, Strand>;

// One io_context per I/O thread: a socket stays on the thread that accepted it, so a reply
// posted to it wakes no idle sibling. The calls of the connections run on their socket's
// thread too, without a hop; a call that blocks keeps its thread, and the watcher gives the
// loop a helper thread once every thread of the loop has been in a call for a moment. A
// helper leaves once the loop's other threads are not all in calls that have lasted.
struct IoPool::Impl {
  // Work for right after a call (AfterCall): a plain function and the one object it holds,
  // which moves in and out with no allocation (a std::function of a lambda that holds a
  // shared_ptr allocates it). Runs once.
  struct AfterWork {
    void (*run)(std::shared_ptr<void> hold) = nullptr;
    std::shared_ptr<void> hold;
    explicit operator bool() const { return run != nullptr; }
    void operator()() { run(std::move(hold)); }
  };
  // Where a thread of a loop notes the start of its call (0 between calls).
  struct Slot {
    std::atomic<int64_t> callStart{0};  // steady clock, nanoseconds
    // Work for after the thread's call (AfterCall), while that call runs: the watcher posts
    // it to the loop when the call blocks, so that a helper runs it.
    std::atomic<AfterWork*> parked{nullptr};
    // The holder of the last parked work that came back to this thread, kept for its next
    // call's; only the slot's own thread touches it.
    std::unique_ptr<AfterWork> spare;
    // What the parked work holds; only the slot's own thread touches it.
    const void* parkedFor = nullptr;
  };
  struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread first;
    std::mutex mu;  // the helpers' lists and stopping
    std::list<std::thread> helpers;
    std::list<Slot> slots;          // one a thread of the loop, the first thread's first
    std::vector<std::thread> left;  // helpers that left, joined by the watcher
    bool stopping = false;
    // Read by the watcher without the lock; a call counts itself in and out with no lock.
    std::atomic<int> helperCount{0};
    std::atomic<int> calls{0};  // threads of the loop in a call
  };
  // A call counts as blocked past this: long enough that a signature or another short
  // piece of work on the thread brings no helper (and the thread start and hand-overs a
  // helper costs), short enough that the loop's other sockets hardly notice a blocked one.
  static constexpr auto kBlocked = std::chrono::milliseconds(5);
  // The watcher looks again when the youngest call of a loop will have lasted kBlocked (a
  // loop's short calls one after another wake it once in kBlocked, not at each call), and
  // sleeps once no loop has had every thread in a call for a while: a call that blocks for
  // minutes (a dialog) beside a helper costs no wake-ups.
  static constexpr auto kQuiet = std::chrono::milliseconds(50);

  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<size_t> next{0};
  std::once_flag stopped;
  std::thread watcher;
  std::mutex watchMu;
  std::condition_variable watchCv;
  std::atomic<bool> watcherAsleep{false};
  bool watchStop = false;
  bool watchRecheck = false;  // a helper left: look at once

  asio::io_context& First() { return loops.front()->io; }
  // The loop of the next accepted socket, in turn.
  Loop& Next() { return *loops[next.fetch_add(1) % loops.size()]; }

  // A call handed over while a thread of the loop runs RunThenCall: it runs there once that
  // work has returned.
  struct Deferred {
    Loop* loop;
    std::function<void()> job;
    AfterWork after;  // runs once job has returned (AfterCall)
  };
  static inline thread_local Deferred* tDeferred = nullptr;
  static inline thread_local Slot* tSlot = nullptr;

  static int64_t NowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  void Call(Loop& l, std::function<void()> job) {
    if (Deferred* d = tDeferred; d && d->loop == &l && !d->job) {
      d->job = std::move(job);
      return;
    }
    asio::post(l.io, [this, &l, job = std::move(job)] { RunCall(l, job); });
  }

  void RunCall(Loop& l, const std::function<void()>& job) {
    // The watcher only reads the start to judge a call blocked, a moment later: a plain
    // store is enough, and spares each call two full fences.
    if (tSlot) tSlot->callStart.store(NowNs(), std::memory_order_release);
    ++l.calls;
    if (FullyBusy(l)) WakeWatcher();
    job();
    --l.calls;
    if (tSlot) tSlot->callStart.store(0, std::memory_order_release);
  }

  // A call handed to Call waits for the RunThenCall of this thread on l to return.
  static bool CallWaits(const Loop& l) {
    const Deferred* d = tDeferred;
    return d && d->loop == &l && d->job;
  }

  // Runs work on a thread of the loop, outside every strand, and then the first call that
  // the work handed to Call: a frame's call starts at once on the thread that read it, and
  // not behind another poll of the loop's sockets.
  template <class F>
  void RunThenCall(Loop& l, F&& work) {
    Deferred d{&l, {}, {}};
    Deferred* outer = std::exchange(tDeferred, &d);
    work();
    tDeferred = outer;
    if (!d.job) return;
    if (!d.after) {
      RunCall(l, d.job);
      return;
    }
    // Whoever takes the parked work back (this thread after the call, or the watcher for a
    // call that blocks) owns it.
    struct Park {
      Slot& slot;
      AfterWork* work;
      AfterWork* Take() { return slot.parked.exchange(nullptr) == work ? work : nullptr; }
      // Back to the slot for the next call, what it holds let go.
      static void Keep(Slot& slot, AfterWork* held) {
        *held = {};
        slot.spare.reset(held);
      }
      ~Park() {
        slot.parkedFor = nullptr;
        if (auto* held = Take()) Keep(slot, held);
      }
    } park{*tSlot, tSlot->spare ? tSlot->spare.release() : new AfterWork()};
    *park.work = std::move(d.after);
    park.slot.parkedFor = park.work->hold.get();
    park.slot.parked.store(park.work);
    RunCall(l, d.job);
    if (auto* after = park.Take()) {
      struct Back {
        Slot& slot;
        AfterWork* held;
        ~Back() { Park::Keep(slot, held); }
      } back{park.slot, after};
      (*after)();
    }
  }

  // Takes work to run on this thread right after the call that waits for this thread's
  // RunThenCall on l, with no trip through the loop's queue (which costs the loop a poll of
  // its sockets). false when no call waits or the loop has other threads, which may serve
  // the work sooner: the caller keeps the work and posts it itself.
  static bool AfterCall(Loop& l, AfterWork& work) {
    Deferred* d = tDeferred;
    if (!d || d->loop != &l || !d->job || d->after || !tSlot || l.helperCount.load() != 0) {
      return false;
    }
    d->after = std::move(work);
    return true;
  }

  // Takes back, for its caller to run now, the work this thread parked for after its call
  // when that work holds hold; empty when there is none or the watcher has taken it.
  static AfterWork TakeParked(const void* hold) {
    Slot* slot = tSlot;
    if (!slot || slot->parkedFor != hold) return {};
    slot->parkedFor = nullptr;
    AfterWork* work = slot->parked.exchange(nullptr);
    if (!work) return {};
    AfterWork out = std::move(*work);
    *work = {};
    slot->spare.reset(work);
    return out;
  }

  void WakeWatcher() {
    if (!watcherAsleep.load()) return;
    std::lock_guard lk(watchMu);
    watcherAsleep = false;
    watchCv.notify_one();
  }

  // Also when the watcher waits for a call to last: a thread has left a loop, and the loop's
  // other threads may now all be blocked.
  void WakeWatcherNow() {
    std::lock_guard lk(watchMu);
    watcherAsleep = false;
    watchRecheck = true;
    watchCv.notify_one();
  }

  // The threads of the loop other than mine in a call that has lasted kBlocked. Under the
  // loop's lock.
  static int BlockedOthers(const Loop& l, const Slot* mine) {
    int64_t now = NowNs(), blocked = std::chrono::nanoseconds(kBlocked).count();
    int n = 0;
    for (const auto& slot : l.slots) {
      int64_t start = slot.callStart.load();
      if (&slot != mine && start != 0 && now - start >= blocked) ++n;
    }
    return n;
  }

  void Helper(Loop& l, std::list<std::thread>::iterator self, std::list<Slot>::iterator slot) {
    tSlot = &*slot;
    for (;;) {
      l.io.run_one_for(std::chrono::milliseconds(100));
      {
        std::lock_guard lk(l.mu);
        if (l.stopping) return;
        // Stay while every other thread of the loop is held by a call: busy threads in
        // short calls serve the loop's sockets again in a moment, and a second thread on a
        // loop costs every reply a wake-up.
        if (BlockedOthers(l, tSlot) >= static_cast<int>(l.helpers.size())) continue;
        l.left.push_back(std::move(*self));
        l.helpers.erase(self);
        l.slots.erase(slot);
        tSlot = nullptr;
        --l.helperCount;
      }
      // What the last handler run here queued (a write's next step, a read that completed
      // at once) goes to the loop's queue without waking the thread that waits in the
      // loop's poll: Asio expects the thread that queued it to go on running the loop. A
      // post from outside the loop wakes that thread, so nothing waits for the socket's
      // next event.
      asio::post(l.io, [] {});
      WakeWatcherNow();  // which joins this thread
      return;
    }
  }

  // When every thread of the loop will have been in a call for kBlocked if no call ends: the
  // start of its youngest call, a thread between calls counting as starting one now, plus
  // kBlocked. A call that starts later, or a helper that joins, only moves it later. Under
  // the loop's lock.
  static int64_t BlockedAt(const Loop& l, int64_t now) {
    int64_t youngest = 0;
    for (const auto& slot : l.slots) {
      int64_t start = slot.callStart.load();
      youngest = std::max(youngest, start == 0 ? now : start);
    }
    return youngest + std::chrono::nanoseconds(kBlocked).count();
  }

  // Every thread of the loop is in a call.
  static bool FullyBusy(const Loop& l) {
    int calls = l.calls.load();
    return calls > 0 && calls >= l.helperCount.load() + 1;
  }

  // A loop is fully busy, or a helper that left waits to be joined.
  bool WatchNeeded() {
    for (auto& l : loops) {
      std::lock_guard lk(l->mu);
      if (FullyBusy(*l) || !l->left.empty()) return true;
    }
    return false;
  }

  void Watch() {
    auto lastSeen = std::chrono::steady_clock::now();
    std::unique_lock wk(watchMu);
    while (!watchStop) {
      auto now = std::chrono::steady_clock::now();
      const int64_t nowNs = now.time_since_epoch().count();
      int64_t nextNs = nowNs + std::chrono::nanoseconds(kBlocked).count();
      watchRecheck = false;
      std::vector<std::thread> left;
      bool busy = false;
      for (auto& lp : loops) {
        Loop& l = *lp;
        std::lock_guard lk(l.mu);
        for (auto& t : l.left) left.push_back(std::move(t));
        l.left.clear();
        const int64_t blockedAt = BlockedAt(l, nowNs);
        if (FullyBusy(l)) {
          busy = true;
          // Every thread of the loop in a call that has lasted: a helper, whose own moment
          // (now plus kBlocked) is no earlier than nextNs.
          if (blockedAt <= nowNs && !l.stopping) {
            // What a blocked call's thread was to run after it goes to the helper.
            for (auto& slot : l.slots) {
              if (auto* work = slot.parked.exchange(nullptr)) {
                asio::post(l.io, [own = std::unique_ptr<AfterWork>(work)] { (*own)(); });
              }
            }
            auto it = l.helpers.emplace(l.helpers.end());
            auto slot = l.slots.emplace(l.slots.end());
            ++l.helperCount;
            *it = std::thread([this, &l, it, slot] { Helper(l, it, slot); });
            continue;
          }
        }
        nextNs = std::min(nextNs, blockedAt);
      }
      if (busy) lastSeen = now;
      wk.unlock();
      for (auto& t : left) t.join();
      wk.lock();
      if (watchStop) break;
      if (now - lastSeen >= kQuiet) {
        // Set before the loops are looked at again: a call that fills its loop now (or a
        // helper that leaves) either is seen here or finds the flag and wakes the watcher.
        watcherAsleep = true;
        if (!WatchNeeded()) {
          watchCv.wait(wk, [&] { return watchStop || !watcherAsleep.load(); });
        }
        watcherAsleep = false;
        lastSeen = std::chrono::steady_clock::now();
      } else {
        // Not before a millisecond: a loop whose threads are all blocked already (one
        // stopping) is not looked at in a spin.
        constexpr int64_t kMinWaitNs = 1'000'000;
        auto next = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(std::max(nextNs, nowNs + kMinWaitNs)));
        watchCv.wait_until(wk, next, [&] { return watchStop || watchRecheck; });
      }
    }
  }
};

}  // namespace mw::common
