#pragma once
// The one task that owns the HID device. Every channel name leads here: callers hand it
// packages (a request to write, a response to read into, or both) one at a time and wait for
// their own package back, so exchanges on all channels are serialised. Every block travels
// as one report and is answered by a 1024-byte acknowledgement (byte 0: 1 taken, 0 refused).

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "mwservice/pmr3/connect/channal/channal.h"
#include "mwservice/pmr3/connect/channal/hid/vx/hid_vx.h"

namespace mw::pmr3::connect::channal::hid {

inline constexpr const char* kErrLoad = "加载VXHID库失败";
inline constexpr const char* kErrSend = "HID发送数据失败";
inline constexpr const char* kErrReceive = "HID接收数据失败";
inline constexpr const char* kErrStopped = "HID通道已关闭";
// The device serves one exchange at a time: a read kept open beside the others cannot be.
inline constexpr const char* kErrNoStream = "HID通道不能单独保持连接";

class HidConnector {
 public:
  // path: where the library is loaded from at Start; empty: <program folder>/pmr3/hid/VX.
  explicit HidConnector(vx::HidVxLibrary& lib, std::string path = {});
  ~HidConnector();
  HidConnector(const HidConnector&) = delete;
  HidConnector& operator=(const HidConnector&) = delete;

  // The first call starts the connector task; later calls succeed at once.
  void Start();
  // Ends the task: packages not yet taken get kErrStopped, a read blocked in the library is
  // woken by closing the device, and the task is joined. Later packages fail at once.
  void Stop();

  // A write and the reply read into resp; resp null: a write as WriteMessage.
  Status Exchange(channal::RequestMessage& req, channal::ResponseMessage* resp);
  Status Read(channal::ResponseMessage& resp);
  // Returns once the connector has taken the request; a failed write is reported to nobody.
  Status Write(channal::RequestMessage& req);

  // A caller whose page goes is answered at once: its package leaves the queue, or the read
  // it waits in is given up. A read of the library that has waited this long for the
  // terminal is given up too, whoever it serves (0: no limit). The device is opened afresh
  // before the next package.
  void SetIdleLimit(std::chrono::milliseconds limit);

 private:
  struct Package {
    channal::RequestMessage* req = nullptr;
    channal::ResponseMessage* resp = nullptr;
    // A write alone's frame, read from req while its caller still waited: the caller goes on
    // once the package is taken, and its request with it. The connector's own package of it
    // has neither req nor resp.
    std::string content;
    std::vector<std::shared_ptr<channal::Source>> sources;
    Status err;
    bool taken = false;
    bool done = false;
    // Why the connector gives the package up at its next read (none: it goes on).
    const char* abandon = nullptr;
  };
  Status Post(Package& pkg);
  // Under the lock: ends the library read in progress for the reason (the lock is released
  // while the library closes).
  void GiveUpRead(std::unique_lock<std::mutex>& lock, const char* why);
  void Run();
  Package* Take();
  void Finish(Package& pkg);
  // Opens the device again after a read was given up.
  void Reopen();
  Status WriteRequest(channal::RequestMessage& req);
  Status WriteFrame(const std::string& content,
                    std::vector<std::shared_ptr<channal::Source>> sources);
  Result<int> LibraryRead(std::array<uint8_t, vx::kReportSize>& block);
  Status ReadReply(channal::ResponseMessage& resp);

  vx::HidVxLibrary& lib_;
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Package*> in_;
  bool started_ = false;
  bool stopping_ = false;
  bool inLibraryRead_ = false;
  std::chrono::milliseconds idleLimit_ = channal::kDefaultIdleLimit;
  Package* current_ = nullptr;  // the package being served
  std::chrono::steady_clock::time_point readStart_;
  uint64_t readSerial_ = 0;    // counts the library reads
  uint64_t closedSerial_ = 0;  // the read a caller gave up
  bool closing_ = false;       // the library is being closed for that
  bool reopen_ = false;
  std::thread task_;
};

// The library's path below the program's folder, loaded once by the first Start. A failure is
// logged ("LoadHidVX") and answered kErrLoad.
Status LoadHidLib(vx::HidVxLibrary& lib, const std::string& path);
std::string DefaultHidLibPath();

// The channel over the connector; Open and Close do nothing, every name is the same device.
class ChannalHidVX : public channal::Channal {
 public:
  explicit ChannalHidVX(HidConnector& connector) : connector_(connector) {}
  Status Close() override { return {}; }
  Status Open(const channal::ChannalParam*) override { return {}; }
  Status ReadMessage(channal::ResponseMessage& resp) override { return connector_.Read(resp); }
  Status SendWithParam(channal::RequestMessage& req, channal::ResponseMessage* resp,
                       const channal::ChannalParam*) override {
    return connector_.Exchange(req, resp);
  }
  Status WriteMessage(channal::RequestMessage& req) override { return connector_.Write(req); }
  Result<std::shared_ptr<channal::Stream>> OpenStream(const channal::ChannalParam*) override {
    return Fail(kErrNoStream);
  }

 private:
  HidConnector& connector_;
};

}  // namespace mw::pmr3::connect::channal::hid
