#pragma once
// The local time service: GET (or any method) http://127.0.0.1:<port>/get_time answers the
// time of the configured source as JSON. The terminal reads it through the adb reverse, so
// its clock follows the PC's (or the time-stamp servers') without a network of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/pmr3/connect/detect/terminal.h"
#include "mwservice/pmr3/service/core/pmr3_service.h"
#include "mwservice/ws/http_server.h"
#include "mwservice/ws/service/service.h"

namespace mw::ws::service::terminaltime {

inline constexpr const char* kGetTimePath = "/get_time";

// The answer of /get_time: Ret 0 with the local time "YYYY-MM-DD hh:mm:ss", or -1 with the
// error's text and an empty Time.
struct GetTimeResponse {
  int Ret = 0;
  std::string Message;
  std::string Time;
  MW_JSON(GetTimeResponse, MW_F(Ret), MW_F(Message), MW_F(Time))
};

// Where a request's time comes from; asked anew for every request.
using TimeSource = std::function<Result<std::chrono::system_clock::time_point>()>;
// The source of the terminal client's service at the time of the request (none: the local
// clock), so that a service set anew applies to the next request.
TimeSource TerminalServiceTime(std::shared_ptr<const pmr3::connect::detect::Terminal> terminal);
// The source of this service (none: the local clock).
TimeSource ServiceTime(std::shared_ptr<const pmr3::service::core::Pmr3Service> service);

// Sends the answer for t: always status 200, the JSON without a line end.
void writeResponse(ws::HttpReply& reply, const Result<std::chrono::system_clock::time_point>& t);
ws::HttpHandler GetTimeHandler(TimeSource source = ServiceTime(nullptr));

// The listener of the time service on a thread of its own: up to six attempts to serve,
// retryDelay apart, with the lines under the "pmr3" tag.
class TimeService {
 public:
  // port 0: any free one (tests).
  TimeService(ws::IoPool& pool, int port,
              std::chrono::milliseconds retryDelay = std::chrono::seconds(1),
              TimeSource source = ServiceTime(nullptr));
  // On the service's port (service.http.port, 0: 19221), answering its time.
  TimeService(ws::IoPool& pool, std::shared_ptr<const pmr3::service::core::Pmr3Service> service,
              std::chrono::milliseconds retryDelay = std::chrono::seconds(1));
  // Stop.
  ~TimeService();
  TimeService(const TimeService&) = delete;
  TimeService& operator=(const TimeService&) = delete;

  // Starts the listener's thread; once only, and not after Stop.
  void Start();
  // Ends the listener (serving or between attempts) and joins its thread.
  void Stop();
  // The port being served, 0 while no attempt serves.
  uint16_t BoundPort() const { return listener_.BoundPort(); }
  // Waits until the listener has given up or was stopped; whether it did within limit.
  bool WaitEnded(std::chrono::milliseconds limit);

 private:
  service::ConnectionThreads threads_;
  service::Listener listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace mw::ws::service::terminaltime
