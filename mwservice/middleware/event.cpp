#include "mwservice/middleware/event.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace mw::middleware {
namespace {

struct Registration {
  std::optional<EventObject> filter;
  EventCallback callback;
};

// One firing: the callbacks selected for it, in registration order.
struct Firing {
  EventType type;
  std::shared_ptr<const EventData> data;
  std::vector<EventCallback> callbacks;
};

struct Bus {
  std::shared_mutex mu;
  std::map<EventType, std::vector<Registration>> table;

  // The dispatcher: one thread, started with the first firing, runs the firings in order.
  std::mutex qmu;
  std::condition_variable queued;  // a firing was queued, or the dispatcher is to stop
  std::condition_variable idle;    // nothing queued and no callback running
  std::deque<Firing> queue;
  bool running = false;  // the dispatcher is inside a firing's callbacks
  bool stopped = false;  // no more firings are taken
  std::thread dispatcher;
};

Bus& B() {
  static Bus* bus = new Bus();  // lives as long as the process; see StopEventDispatcher
  return *bus;
}

void Dispatch(Bus& b) {
  std::unique_lock lock(b.qmu);
  for (;;) {
    b.queued.wait(lock, [&] { return !b.queue.empty() || b.stopped; });
    if (b.queue.empty()) return;  // stopped, and what was queued before has run
    Firing f = std::move(b.queue.front());
    b.queue.pop_front();
    b.running = true;
    lock.unlock();
    for (auto& cb : f.callbacks) {
      try {
        cb.fn(f.type, *f.data);
      } catch (...) {
        // A subscriber's failure is its own business and must not end the dispatcher.
      }
    }
    // Whatever the firing held last (a key, a subscriber's captures) goes outside the lock.
    f.callbacks.clear();
    f.data.reset();
    lock.lock();
    b.running = false;
    if (b.queue.empty()) b.idle.notify_all();
  }
}

// The key and object an event of type 3 or 4 names.
void Named(const EventData& data, const Device*& device, const std::string*& object) {
  if (auto* d = std::get_if<EventDataDataChange>(&data)) {
    device = d->Device.get();
    object = &d->Object;
  } else if (auto* u = std::get_if<EventDataUser>(&data)) {
    device = u->Device.get();
    object = &u->Object;
  }
}

bool Selected(EventType type, const Registration& r, const EventData& data) {
  if (type == EventDeviceInsert || type == EventDeviceRemove || type == EventReload) return true;
  if (type != EventDataChange && type != EventUser) return false;
  if (!r.filter) return true;
  const Device* device = nullptr;
  const std::string* object = nullptr;
  Named(data, device, object);
  if (r.filter->Device && r.filter->Device.get() != device) return false;
  if (!r.filter->Object.empty() && (!object || *object != r.filter->Object)) return false;
  return true;
}

}  // namespace

void OnEvent(EventType type, std::optional<EventObject> filter, EventCallback callback) {
  Bus& b = B();
  std::unique_lock lock(b.mu);
  b.table[type].push_back({std::move(filter), std::move(callback)});
}

void RemoveEvent(EventType type, const EventCallback& callback) {
  Bus& b = B();
  std::unique_lock lock(b.mu);
  auto it = b.table.find(type);
  if (it == b.table.end()) return;
  std::vector<Registration> kept;
  for (auto& r : it->second) {
    if (r.callback.identity != callback.identity) kept.push_back(std::move(r));
  }
  it->second = std::move(kept);
}

void FireEvent(EventType type, EventData data) {
  Bus& b = B();
  std::vector<EventCallback> selected;
  {
    std::shared_lock lock(b.mu);
    auto it = b.table.find(type);
    if (it == b.table.end()) return;
    for (const auto& r : it->second) {
      if (Selected(type, r, data)) selected.push_back(r.callback);
    }
  }
  if (selected.empty()) return;
  Firing f{type, std::make_shared<const EventData>(std::move(data)), std::move(selected)};
  std::lock_guard lock(b.qmu);
  if (b.stopped) return;
  if (!b.dispatcher.joinable()) b.dispatcher = std::thread([&b] { Dispatch(b); });
  b.queue.push_back(std::move(f));
  b.queued.notify_one();
}

void WaitEventTasks() {
  Bus& b = B();
  std::unique_lock lock(b.qmu);
  // A callback that waits for the dispatcher would wait for itself.
  if (std::this_thread::get_id() == b.dispatcher.get_id()) return;
  b.idle.wait(lock, [&] { return b.queue.empty() && !b.running; });
}

void StopEventDispatcher() {
  Bus& b = B();
  std::thread t;
  {
    std::lock_guard lock(b.qmu);
    b.stopped = true;
    b.queued.notify_one();
    if (std::this_thread::get_id() == b.dispatcher.get_id()) return;  // from a callback
    t = std::move(b.dispatcher);
  }
  if (t.joinable()) t.join();
}

void ResetEventsForTesting() {
  Bus& b = B();
  WaitEventTasks();
  {
    std::unique_lock lock(b.mu);
    b.table.clear();
  }
  std::lock_guard lock(b.qmu);
  b.stopped = false;
}

}  // namespace mw::middleware
