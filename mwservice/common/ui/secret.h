#pragma once
// The dialogs' name for the common secret holder.

#include "mwservice/common/secret.h"

namespace mw::common::ui {

using common::Secret;
using common::WipeString;

}  // namespace mw::common::ui
