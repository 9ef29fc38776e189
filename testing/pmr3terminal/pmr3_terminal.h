#pragma once
// The stand-in signing terminal of the tests, in the test process: the device side of adb on
// a Unix socket (for the fake adb program), the terminal app on the forwarded loopback ports,
// and the HID device on a seqpacket socket (for the test build of the vendor HID library).
// It keeps what it receives, answers through a script and is as strict as the terminal: a
// frame it cannot read is recorded as an error and its connection closed.
//
// The frame on both transports: "$$$$", the JSON length (uint32 little-endian), the JSON, then
// the files back to back; the files' sizes come from the JSON (see DefaultFileSizes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mw::testing::pmr3terminal {

inline constexpr size_t kHidBlock = 1024;
// More than a request can hold (JSON or files): such a frame is malformed.
inline constexpr size_t kMaxFrameBytes = size_t{256} << 20;

struct Request {
  std::string transport;  // "adb" or "hid"
  int port = 0;           // the terminal app's port the connection came to (adb)
  std::string text;       // the JSON text
  nlohmann::json json;
  int opCode = -1;  // -1: no integer "OpCode"
  std::vector<std::string> files;
  std::string raw;       // adb: header, JSON and files; hid: the blocks as they came
  int blocks = 0;        // hid
  bool zeroFill = true;  // hid: the last block was filled up with zero bytes after the frame
};

struct Reply {
  enum class Kind {
    Normal,            // the frame of json and files
    None,              // nothing; the next request is read
    Close,             // the connection is closed without a reply
    WrongMarker,       // "$$$#" in place of "$$$$", the rest normal
    SplitHeader,       // adb: the header's first 5 bytes, a 100 ms pause, the rest
    ShortHeaderClose,  // the header's first 5 bytes, then close (adb)
    HugeLength,        // a header declaring `length`, then `bytes`, then close (adb)
    Raw,               // `bytes` as they are, then close when `close`
  };
  // On HID every reply goes in zero-filled blocks, each waiting for its acknowledgement; a
  // split header is sent whole, and the device stays connected after a short header or a huge
  // length (it cannot hang up): only Close and Raw with `close` end the connection there.
  Kind kind = Kind::Normal;
  std::string json;
  std::vector<std::string> files;
  uint32_t length = 0x7fffffff;
  std::string bytes;
  bool close = false;

  static Reply Json(const nlohmann::json& j, std::vector<std::string> files = {});
  static Reply Text(std::string json, std::vector<std::string> files = {});
  static Reply Nothing();
  static Reply CloseNow();
  static Reply Of(Kind kind, const nlohmann::json& j, std::vector<std::string> files = {});
  static Reply Huge(uint32_t length = 0x7fffffff, std::string bytes = R"({"OpCode":)");
  static Reply Bytes(std::string bytes, bool close = false);
};

// The request's file sizes as the terminal reads them: a bare number n is one file of n bytes
// (a screen-share frame); OpCode 1, 11, 24, 102 and 201 one file of "Length" bytes; 30 one a
// "FileList" entry of its "pdfLength"; 32 one of "size"; others none. A size that is missing,
// negative or not an integer throws std::invalid_argument.
std::vector<size_t> DefaultFileSizes(const nlohmann::json& j);

// The wire frame of a JSON text and its files.
std::string Frame(std::string_view json, const std::vector<std::string>& files = {});
std::string Md5Hex(std::string_view bytes);  // 32 lowercase hex digits
std::string Md5B64(std::string_view bytes);  // base64 of the 16 digest bytes

class Terminal {
 public:
  // Makes folder/adb.sock and folder/hid.sock (removed again by the destructor); throws
  // std::runtime_error when it cannot.
  explicit Terminal(const std::string& folder);
  // Stops and joins every thread; a script still blocked holds it up.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& AdbSocket() const { return adbPath_; }
  const std::string& HidSocket() const { return hidPath_; }

  // Called on the connection's thread for every whole request; it may block. Without one:
  // {"OpCode":op,"ErrorCode":0}, and no reply to a frame without an OpCode.
  void SetScript(std::function<Reply(const Request&)> script);
  // Replaces DefaultFileSizes; an exception it throws makes the request malformed.
  void SetFileSizes(std::function<std::vector<size_t>(const nlohmann::json&)> sizes);
  // Offline, every adb command fails as with the device unplugged.
  void SetAdbOnline(bool online);
  // The k-th block (from 1) of the next HID request is refused (ack 0) and the request dropped.
  void RefuseBlock(int k);
  // Sends a frame unprompted over HID, block by block; true when every block was taken in
  // time. Sent when the current connection is between requests.
  bool Push(const std::string& frame, std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<Request> Requests() const;
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Frames that could not be read, refused blocks, unexpected acknowledgements, ...
  std::vector<std::string> Errors() const;
  std::vector<std::vector<std::string>> AdbCalls() const;  // argv[1..] of every adb run
  std::string Clock() const;                               // the last "date -s" text
  std::vector<std::string> Activities() const;             // names of "am start -n"
  std::vector<std::pair<int, int>> Forwards() const;       // (PC port L, terminal port T)
  std::vector<std::pair<int, int>> Reverses() const;       // (terminal port T, PC port L)
  int Connections(int port) const;                         // accepted for terminal port T
  int Connections() const;                                 // accepted for every port
  int HidConnections() const;
  std::vector<int> HidAcks() const;  // byte 0 of the service's acknowledgements

 private:
  struct Conn;
  struct Forward;
  struct PushJob;
  struct AdbResult {
    int code = 0;
    std::string out, err;
  };

  void ServeAdb();
  AdbResult RunAdb(const std::vector<std::string>& args);
  AdbResult AddForward(int local, int port);
  AdbResult Shell(const std::vector<std::string>& args);
  void KillServer();
  void AcceptTcp(Forward* f);
  void ServeTcp(const std::shared_ptr<Conn>& c, int port);
  void AcceptHid();
  void ServeHid(const std::shared_ptr<Conn>& c);
  bool SendHidFrame(const std::shared_ptr<Conn>& c, const std::string& frame);
  void TakePushes(const std::shared_ptr<Conn>& c);
  // Parses the JSON and takes its file sizes; false (recorded) when malformed.
  bool Sizes(const std::string& where, const std::string& text, nlohmann::json& j,
             std::vector<size_t>& sizes);
  Reply Answer(const Request& r);
  void Record(Request r);
  void Error(std::string e);
  void ReapLocked();

  std::string adbPath_, hidPath_;
  int adbListen_ = -1, hidListen_ = -1;
  std::thread adbThread_, hidThread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool online_ = true;
  std::function<Reply(const Request&)> script_;
  std::function<std::vector<size_t>(const nlohmann::json&)> sizes_;
  std::vector<Request> requests_;
  std::vector<std::string> errors_;
  std::vector<std::vector<std::string>> calls_;
  std::string clock_;
  std::vector<std::string> activities_;
  std::vector<std::unique_ptr<Forward>> forwards_;
  std::vector<std::pair<int, int>> reverses_;
  std::map<int, int> connections_;
  std::vector<std::shared_ptr<Conn>> conns_;  // TCP and HID, joined when done
  std::shared_ptr<Conn> hidCurrent_;
  int hidConnections_ = 0;
  int refuseBlock_ = 0;
  std::vector<int> hidAcks_;
  std::deque<std::shared_ptr<PushJob>> pushes_;
};

}  // namespace mw::testing::pmr3terminal
