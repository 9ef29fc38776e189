#include "mwservice/ws/handler/webseal/conventions.h"

#include "mwservice/common/base64.h"
#include "mwservice/common/data.h"
#include "mwservice/middleware/device.h"
#include "mwservice/seal/manager/seal_manager.h"
#include "mwservice/ws/handler/errors.h"

namespace mw::ws::handler::webseal {

namespace {

using Items = std::vector<seal::context::SealItem>;

Status Relist(seal::manager::SealContextHolder& holder, Items& kept) {
  MW_TRY_ASSIGN(auto&& items, holder.Context().ListSeal(nullptr));
  kept = std::move(items);
  return {};
}

const seal::context::SealItem* FirstOf(const Items& items, const std::string& sn) {
  for (const auto& item : items) {
    if (item.SealSn == sn) return &item;
  }
  return nullptr;
}

bool Online(const seal::context::SealItem& item) {
  auto device = item.Cert ? item.Cert->GetDevice() : nullptr;
  if (!device) return false;
  auto online = device->IsOnline();
  return online && *online;
}

Error NotFound() { return Error::Text("找不到印章"); }

}  // namespace

Result<std::shared_ptr<seal::manager::SealContextHolder>> FindWebSealContext(
    const RequestContext& ctx, const WebSealEnv& env) {
  MW_TRY_ASSIGN(auto* manager, sealapi::Manager(ctx));
  auto holder = manager->GetContext(env.Settings().context);
  if (!holder) return Fail(WebError(ErrSealInit));
  return holder;
}

Result<std::string> DecodeContent(const std::string& content, int32_t encode) {
  if (encode == 1) return common::Utf8ToGbk(content);
  if (encode == 2) return common::Base64Decode(content);
  return Fail("不支持的编码类型");
}

Result<Items> ListAfresh(WebSealEnv& env, seal::manager::SealContextHolder& holder) {
  return env.WithSeals([&](Items& kept) -> Result<Items> {
    MW_TRY(Relist(holder, kept));
    return kept;
  });
}

Result<seal::context::SealItem> KeptSeal(WebSealEnv& env, seal::manager::SealContextHolder& holder,
                                         const std::string& sn) {
  return env.WithSeals([&](Items& kept) -> Result<seal::context::SealItem> {
    if (kept.empty()) MW_TRY(Relist(holder, kept));
    const seal::context::SealItem* item = FirstOf(kept, sn);
    if (!item) return Fail(NotFound());
    return *item;
  });
}

Result<seal::context::SealItem> OnlineSeal(WebSealEnv& env,
                                           seal::manager::SealContextHolder& holder,
                                           const std::string& sn) {
  return env.WithSeals([&](Items& kept) -> Result<seal::context::SealItem> {
    for (const auto& item : kept) {
      if (item.SealSn == sn && Online(item)) return item;
    }
    MW_TRY(Relist(holder, kept));
    const seal::context::SealItem* item = FirstOf(kept, sn);
    if (!item) return Fail(NotFound());
    return *item;
  });
}

}  // namespace mw::ws::handler::webseal
