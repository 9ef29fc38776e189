#pragma once
// A fake signature-verification server on 127.0.0.1 for tests: it reads one XML request per
// connection, records it, and answers by the test's script (segments with pauses between
// them, then a close; or no answer at all until it is stopped).

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mw::testing::svs {

struct Script {
  std::vector<std::string> segments;   // written one after another, then the connection closes
  std::chrono::milliseconds pause{0};  // between two segments
  bool silent = false;                 // reads the request and never answers
};

// A reply: an optional declaration, then msg with msg_head (msg_type, msg_id 0, msg_sn 0,
// version 1) and msg_body (error_no, error_msg).
std::string Reply(int msgType, int errorNo, std::string_view errorMsg,
                  std::string_view declaration = "");

class FakeSvs {
 public:
  explicit FakeSvs(Script script);
  ~FakeSvs();
  FakeSvs(const FakeSvs&) = delete;
  FakeSvs& operator=(const FakeSvs&) = delete;

  // "127.0.0.1:<port>"
  std::string Url() const;
  // The requests received, in order.
  std::vector<std::string> Received() const;
  void Stop();

 private:
  void Loop();
  void Serve(int fd);
  // Waits until fd is readable; false when stopped first.
  bool Readable(int fd);
  bool Pause(std::chrono::milliseconds d);

  Script script_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace mw::testing::svs
