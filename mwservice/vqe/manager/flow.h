#pragma once
// The machinery one order flow shares between its tasks: the caller waits for the first
// report, a dialog task shows the confirm dialog, a poller asks the order server. Reports go
// to a queue of two slots, so neither task ever blocks on reporting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mwservice/common/error.h"
#include "mwservice/common/ui/secret.h"
#include "mwservice/vqe/server/v1/server.h"
#include "mwservice/vqe/server/v2/server.h"

namespace mw::vqe::manager {

// One report of a task of the flow.
struct Report {
  std::optional<Error> Err{};
  std::string Type{};
  common::ui::Secret Password{};
  int32_t SelectCert = 0;
  std::optional<server::v2::QueryOrderData> DataV2{};
  std::optional<server::v1::LunXunGetResultData> DataV1{};
};

// The outcome of one poll.
enum class Poll { Unfinished, Reported, Lapsed };

class Flow {
 public:
  using Clock = std::chrono::steady_clock;

  // dialogShown: a dialog task runs; without one, only the poll is left from the start.
  Flow(std::string serviceNo, int32_t lifetimeSeconds, bool dialogShown);
  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // The dialog id: the decimal text of a non-negative 63-bit number from the CSPRNG.
  const std::string& Id() const { return id_; }

  void Put(Report r);
  // Marks the flow complete (later reports are dropped) and wakes the poller.
  bool Complete();
  bool Completed() const;
  // Completes the flow with the error as its report.
  void EndWith(Error err);

  // A new order from a QR update: the poller follows it.
  void SetOrder(std::string serviceNo, int32_t lifetimeSeconds);
  // The dialog has ended; from now on only the poll is left, bounded by the order's lifetime.
  void DialogEnded();

  // Starts the dialog task (when given) and the poller, waits for the first report, closes the
  // dialog and ends both tasks. Under the signal of a page's call the flow ends as a cancel
  // when that page goes: nobody would receive what the phone signs.
  Report Run(std::function<void()> dialogTask,
             std::function<Poll(const std::string& serviceNo, Report& out)> poll);

 private:
  void Poller(const std::function<Poll(const std::string&, Report&)>& poll);
  // Completes the flow with the error as its report, mu_ held.
  void EndLocked(Error err);

  std::string id_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool completed_ = false;
  bool dialogOpen_;
  bool dialogDone_;
  std::string serviceNo_;
  Clock::time_point orderEnd_;
  std::deque<Report> reports_;
};

// Seconds of a lifetime text; the default when it is empty or no decimal number.
int32_t LifetimeSeconds(const std::string& text);

}  // namespace mw::vqe::manager
