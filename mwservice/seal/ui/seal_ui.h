#pragma once
// The default user interaction of the seal sources: the PIN dialog that logs in to a seal's
// key and the choice among several seals, both through the dialog service.

#include <vector>

#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/middleware/device.h"
#include "mwservice/seal/context/seal_context.h"

namespace mw::seal::ui {

// The PIN's retry counts and the length limits in force.
Result<common::ui::PasswordParam> GetPasswordParam(middleware::App& app);

struct DefaultSealLogin final : context::SealLoginer {
  Status Login(const context::SealItem& item) override;
};

struct DefaultSealSelect final : context::SealSelector {
  Result<context::SealItem> Select(const std::vector<context::SealItem>& items) override;
};

// Fills the two seal hook slots of an environment, or of the installed one; called after the
// dialog service is installed.
void InstallUi(context::Env& env);
void InstallUi();

}  // namespace mw::seal::ui
