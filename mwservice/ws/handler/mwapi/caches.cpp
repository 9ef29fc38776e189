#include "mwservice/ws/handler/mwapi/caches.h"

#include "mwservice/crypto/random.h"

namespace mw::ws::handler::mwapi {

Result<std::string> NewUuid() {
  MW_TRY_ASSIGN(auto&& b, crypto::RandomBytes(16));
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 0x0f];
  }
  return id;
}

Result<std::string> HandleCache::Add(middleware::skf::HHandle handle,
                                     const middleware::DevicePtr& device) {
  return cache_.Add(Entry{handle, kit::DeviceBinding::Of(device)});
}

Result<middleware::skf::HHandle> HandleCache::Get(const std::string& id) const {
  MW_TRY_ASSIGN(auto&& e, cache_.Get(id));
  if (e.binding.Stale()) return Fail(kit::StaleHandleError());
  return e.handle;
}

Result<std::string> KeyCache::AddKey(const middleware::SessionKeyPtr& key) {
  auto id = cache_.Add(Entry{key, kit::DeviceBinding::Of(key->GetDevice())});
  if (!id) (void)key->Close();
  return id;
}

Result<middleware::SessionKeyPtr> KeyCache::GetKey(const std::string& id) const {
  MW_TRY_ASSIGN(auto&& e, cache_.Get(id));
  if (e.binding.Stale()) return Fail(kit::StaleHandleError());
  return e.key;
}

}  // namespace mw::ws::handler::mwapi
