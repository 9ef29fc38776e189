#include "mwservice/seal/ui/seal_ui.h"

#include <memory>
#include <string>

#include "mwservice/middleware/cert.h"
#include "mwservice/middleware/merror.h"
#include "mwservice/middleware/ui/default_ui.h"

namespace mw::seal::ui {

namespace cui = common::ui;

Result<cui::PasswordParam> GetPasswordParam(middleware::App& app) {
  return middleware::ui::GetPasswordParam(app);
}

Status DefaultSealLogin::Login(const context::SealItem& item) {
  if (!item.Cert) return Fail(context::NoKeyCertError(item));
  auto app = item.Cert->GetApp();
  if (!app) return Fail(middleware::MError(middleware::ErrCertNotExist));
  return middleware::ui::LoginWith(*app, [&](cui::CommonDialog& d, const cui::PasswordParam& p) {
    return d.LoginSeal(item.SealName, p);
  });
}

Result<context::SealItem> DefaultSealSelect::Select(const std::vector<context::SealItem>& items) {
  if (items.empty()) return Fail("没有找到印章");
  if (items.size() == 1) return items.front();
  auto dialog = cui::CurrentDialog();
  if (!dialog) return Fail(middleware::MError(middleware::ErrNoUi));
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& i : items) names.push_back(i.SealName);
  MW_TRY_ASSIGN(auto&& index, dialog->SelectSeal(names));
  if (index < 0 || static_cast<size_t>(index) >= items.size()) {
    return Fail("选择的序号超出范围:" + std::to_string(index));
  }
  return items[static_cast<size_t>(index)];
}

void InstallUi(context::Env& env) {
  env.selector.Set(std::make_shared<DefaultSealSelect>());
  env.loginer.Set(std::make_shared<DefaultSealLogin>());
}

void InstallUi() { InstallUi(*context::CurrentEnv()); }

}  // namespace mw::seal::ui
