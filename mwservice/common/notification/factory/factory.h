#pragma once
// The three kinds of desktop notification the system shows: a short one, a longer one with
// buttons (both in the corner group, at most 20 s after they were sent) and one of the
// message group that stays for a day unless the person closes it.

#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/notification/notification.h"

namespace mw::common::notification::factory {

Status ShowSimpleNotification(const std::string& title, const std::string& text);
Status ShowLongShowNotification(const std::string& title, const std::string& text,
                                const std::vector<Action>& actions);
Status ShowTextMessageNoClose(const std::string& title, const std::string& text,
                              const std::vector<Action>& actions);

}  // namespace mw::common::notification::factory
