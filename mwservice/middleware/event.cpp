#include "mwservice/middleware/event.h"

#include <map>
#include <shared_mutex>
#include <vector>

#include "mwservice/common/task_group.h"

namespace mw::middleware {
namespace {

struct Registration {
  std::optional<EventObject> filter;
  EventCallback callback;
};

struct Bus {
  std::shared_mutex mu;
  std::map<EventType, std::vector<Registration>> table;
  common::TaskGroup tasks;
};

Bus& B() {
  static Bus* bus = new Bus();  // lives as long as the process; tasks are waited for explicitly
  return *bus;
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
  auto shared = std::make_shared<const EventData>(std::move(data));
  for (auto& cb : selected) {
    b.tasks.Spawn([type, shared, fn = std::move(cb.fn)] { fn(type, *shared); });
  }
}

void WaitEventTasks() { B().tasks.Wait(); }

void ResetEventsForTesting() {
  Bus& b = B();
  b.tasks.Wait();
  std::unique_lock lock(b.mu);
  b.table.clear();
}

}  // namespace mw::middleware
