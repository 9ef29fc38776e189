#pragma once
// The process-wide caches through which pages hold objects of the service between requests:
// agreement handles (handleId), session keys (keyId) and step objects (digestId). A page sees
// only the id, a random version-4 UUID; an id works on every connection and outlives the one
// that made it. Each cache has its own mutex, held only for the map operation; the objects are
// used outside it.
//
// Every cache is bounded. A full key or handle cache refuses the new entry; a full object
// cache drops its oldest entry. Handles and keys remember the device handle they were made
// under: once that device is closed or reconnected, they answer the SKF invalid-handle error
// without the library being asked.
#include <any>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "mwservice/common/error.h"
#include "mwservice/middleware/device.h"
#include "mwservice/middleware/session_key.h"
#include "mwservice/middleware/skf/skf_driver.h"
#include "mwservice/ws/handler/kit/device_binding.h"

namespace mw::ws::handler::mwapi {

inline constexpr size_t kDefaultCacheCap = 10000;

// A fresh version-4 UUID from the system's cryptographic random source, in its canonical
// 36-character lower-case form.
Result<std::string> NewUuid();

// What a cache does with a new entry when it holds its cap.
enum class WhenFull { Refuse, DropOldest };

// An id → value map under its own mutex, in the order of addition.
template <class T>
class IdCache {
 public:
  IdCache(WhenFull whenFull, std::string missing, std::string full)
      : whenFull_(whenFull), missing_(std::move(missing)), full_(std::move(full)) {}

  Result<std::string> Add(T value) {
    std::lock_guard lk(mu_);
    if (entries_.size() >= cap_) {
      if (whenFull_ == WhenFull::Refuse || order_.empty()) return Fail(full_);
      while (entries_.size() >= cap_ && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
    for (;;) {
      MW_TRY_ASSIGN(auto&& id, NewUuid());
      if (entries_.count(id) != 0) continue;  // never hand an id out twice
      order_.push_back(id);
      entries_.emplace(id, Node{std::move(value), std::prev(order_.end())});
      return std::move(id);
    }
  }

  // The value, or the cache's error for an absent (or empty) id.
  Result<T> Get(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return Fail(missing_);
    return it->second.value;
  }

  // An absent id is ignored.
  void Remove(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    order_.erase(it->second.at);
    entries_.erase(it);
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return entries_.size();
  }
  // At least 1; entries beyond a smaller cap stay until they are removed.
  void SetCap(size_t cap) {
    std::lock_guard lk(mu_);
    cap_ = cap == 0 ? 1 : cap;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
    order_.clear();
  }

 private:
  struct Node {
    T value;
    std::list<std::string>::iterator at;
  };

  const WhenFull whenFull_;
  const std::string missing_;
  const std::string full_;
  mutable std::mutex mu_;
  size_t cap_ = kDefaultCacheCap;
  std::unordered_map<std::string, Node> entries_;
  std::list<std::string> order_;
};

class HandleCache {
 public:
  struct Entry {
    middleware::skf::HHandle handle = 0;
    kit::DeviceBinding binding;
  };
  Result<std::string> Add(middleware::skf::HHandle handle, const middleware::DevicePtr& device);
  void Remove(const std::string& id) { cache_.Remove(id); }
  // "指定的句柄不存在", or the invalid-handle error once its device has gone.
  Result<middleware::skf::HHandle> Get(const std::string& id) const;

  IdCache<Entry>& Raw() { return cache_; }

 private:
  IdCache<Entry> cache_{WhenFull::Refuse, "指定的句柄不存在", "句柄缓存已满"};
};

class KeyCache {
 public:
  struct Entry {
    middleware::SessionKeyPtr key;
    kit::DeviceBinding binding;
  };
  // A refused key is closed on its device: nobody could reach it.
  Result<std::string> AddKey(const middleware::SessionKeyPtr& key);
  void RemoveKey(const std::string& id) { cache_.Remove(id); }
  // "指定的对称密钥不存在", or the invalid-handle error once its device has gone.
  Result<middleware::SessionKeyPtr> GetKey(const std::string& id) const;
  // The entry whatever the state of its device.
  Result<Entry> Find(const std::string& id) const { return cache_.Get(id); }

  IdCache<Entry>& Raw() { return cache_; }

 private:
  IdCache<Entry> cache_{WhenFull::Refuse, "指定的对称密钥不存在", "对称密钥缓存已满"};
};

class ObjectCache {
 public:
  template <class T>
  Result<std::string> Add(std::shared_ptr<T> object) {
    return cache_.Add(std::any(std::move(object)));
  }
  // "指定的对象不存在" for an absent id, and for an object of another type.
  template <class T>
  Result<std::shared_ptr<T>> Get(const std::string& id) const {
    MW_TRY_ASSIGN(auto&& any, cache_.Get(id));
    auto* p = std::any_cast<std::shared_ptr<T>>(&any);
    if (!p) return Fail(kMissing);
    return *p;
  }

  IdCache<std::any>& Raw() { return cache_; }

 private:
  static constexpr const char* kMissing = "指定的对象不存在";
  IdCache<std::any> cache_{WhenFull::DropOldest, kMissing, "对象缓存已满"};
};

}  // namespace mw::ws::handler::mwapi
