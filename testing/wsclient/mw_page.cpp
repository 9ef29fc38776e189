#include "testing/wsclient/mw_page.h"

namespace mw::testing::wsclient {

Result<std::optional<std::string>> MwPage::ReadOne(std::string_view method,
                                                   std::chrono::milliseconds timeout) {
  MW_TRY_ASSIGN(auto&& text, client_->ReadText(timeout));
  std::string_view m = text;
  if (m.size() < 2 || m[1] != '|') return Fail("unreadable frame: " + text);
  auto bar = m.find('|', 2);
  std::string_view name = bar == std::string_view::npos ? m.substr(2) : m.substr(2, bar - 2);
  std::string_view rest = bar == std::string_view::npos ? std::string_view{} : m.substr(bar + 1);
  switch (m[0]) {
    case '1':
      if (name != method) return Fail("reply of another method: " + text);
      return std::optional<std::string>(std::string(rest));
    case '2':
      events_.push_back({std::string(name), std::string(rest)});
      return std::optional<std::string>();
    case '3': {
      progressSeen_.emplace_back(rest);
      std::string answer = progress_ ? progress_(rest) : std::string("{}");
      std::string frame = "3|" + std::string(name) + "|" + answer;
      MW_TRY(client_->SendText(frame));
      return std::optional<std::string>();
    }
    default:
      return Fail("unknown frame kind: " + text);
  }
}

Result<std::string> MwPage::Call(std::string_view name, std::string_view param,
                                 std::chrono::milliseconds timeout) {
  std::string frame = "1|" + std::string(name) + "|" + std::string(param);
  MW_TRY(client_->SendText(frame));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no reply to " + std::string(name));
    MW_TRY_ASSIGN(auto&& r, ReadOne(name, left));
    if (r) return *r;
  }
}

Result<EventFrame> MwPage::NextEvent(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (events_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no event");
    MW_TRY(ReadOne("", left));
  }
  EventFrame e = std::move(events_.front());
  events_.pop_front();
  return e;
}

bool MwPage::NoEventWithin(std::chrono::milliseconds timeout) { return !NextEvent(timeout); }

}  // namespace mw::testing::wsclient
