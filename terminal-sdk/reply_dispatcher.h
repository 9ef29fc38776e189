#pragma once
// The receive side of the SDK: what each reply of the terminal means. It derives the reply's
// result, runs the order's handler (the caller's callback, the files that came with the
// reply copied to the caller's save paths or turned into Base64, the work folder cleaned),
// fills the answer a synchronous export waits for, and hands pen points to the point
// callback. Everything here runs on the device's receive thread, one reply after another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "terminal-sdk/image/capture.h"
#include "terminal-sdk/orders/callbacks.h"
#include "terminal-sdk/terminal_device.h"

namespace sdk {

inline constexpr std::chrono::milliseconds kReplyWait{2000};
// The longest text a synchronous export's answer keeps (its buffers hold 100 bytes).
inline constexpr size_t kReplySlotText = 99;

// The ID card of the last reply that carried one, in the callers' code page.
struct IdCardFields {
  std::string name, gender, nation, birthday, address, idNumber, validity, authority, fingerprint,
      score, time, ret;
};

class ReplyDispatcher {
 public:
  // Takes the device's replies and points from now on.
  explicit ReplyDispatcher(TerminalDevice& device);
  // Lets go of them; no handler runs once it has returned.
  ~ReplyDispatcher();
  ReplyDispatcher(const ReplyDispatcher&) = delete;
  ReplyDispatcher& operator=(const ReplyDispatcher&) = delete;

  // One reply text (GBK): the normalised result; -1 for an empty text, one that does not
  // parse, or "-1". fileError: the transport's code for a file of the reply that did not
  // arrive whole (0 when all did); the order's callback then hears that code.
  int RecvOrder(const std::string& text, bool hid, size_t sentLength, int fileError = 0);
  // A point text: hexadecimal pairs, 7 bytes a point, to the point callback.
  void ParsePoints(const std::string& text);

  // What a synchronous export gets back.
  struct SyncAnswer {
    int sendResult = -1;
    bool answered = false;
    std::string serialNumber;  // order 3864
    std::string version;       // order 3863
    int module = 0;            // order 3956
    // What the export returns: -2 without an answer, else the send's result (or, for the
    // device-module order, the module code).
    int Result(bool module = false) const {
      return !answered ? -2 : module ? this->module : sendResult;
    }
  };
  // Sends the order text and waits up to `limit` for the terminal's answer to that order.
  // One synchronous export at a time: a second caller waits for the first to finish. An
  // answer that comes while nobody waits for it is dropped with the next wait.
  SyncAnswer SendAndWait(int order, const std::string& text,
                         std::chrono::milliseconds limit = kReplyWait);

  // The module number the device-module order asks for, as text.
  void SetModuleQuery(const std::string& module);
  CaptureSettings& Capture() { return capture_; }

  std::string LastResult() const;
  int ResultCode() const;
  int SignResult() const;
  int PassFlag() const;
  IdCardFields IdCard() const;
  std::vector<std::string> ReceivedFiles() const;
  std::vector<std::string> AlternateFiles() const;
  // The frame announcement a mirroring sender would send with the last prepared frame.
  std::string MirrorAnnouncement() const;

 private:
  int TypeOne(int order, int code);
  int FileReply(int order, int code, const std::string& type, const std::string& text);
  int FileMissing(int order, int code, int error, const std::string& type, const std::string& text);
  void RebuildFileLists(const Json::Value& root);
  void RemoveFiles();
  std::string File(size_t k) const;
  bool CopyTo(size_t k, const std::string& destination, const char* done, const char* failed,
              bool removeAfter);
  void Mirror(const std::string& lastResult);
  void Fingerprint(int code);
  int LiveDetection(int code, const std::string& lastResult, const std::string& type);
  int Face(int code, const std::string& lastResult, const std::string& text);
  void ReadId(const std::string& text);
  void ClickPosSign(const std::string& text);
  void StartSign(int code);
  void Answer(int order, const std::string& value, int module);
  void Log(const char* label, const std::string& text = {});
  void Log(const char* label, int code) { Log(label, std::to_string(code)); }

  TerminalDevice& device_;
  CallbackSlots& callbacks_;
  const std::string folder_;
  CaptureSettings capture_;

  mutable std::mutex mu_;  // the state below, read by other threads
  std::string lastResult_ = "0";
  int resultCode_ = 0;
  int signResult_ = 0;
  int passFlag_ = 0;
  IdCardFields card_;
  std::vector<std::string> receivedFiles_, alternateFiles_;
  std::string moduleQuery_;
  std::string mirrorAnnouncement_;

  std::mutex syncMu_;  // one synchronous export at a time
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  int awaited_ = 0;  // the order a synchronous export waits for; 0 for none
  bool answered_ = false;
  SyncAnswer answer_;
};

}  // namespace sdk
