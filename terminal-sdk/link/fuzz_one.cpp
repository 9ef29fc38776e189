#include "terminal-sdk/link/fuzz_one.h"

#include <cstring>
#include <string>

#include "terminal-sdk/files/sdk_log.h"
#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/link/frames.h"
#include "terminal-sdk/link/hid_receiver.h"
#include "terminal-sdk/link/tcp_link.h"

namespace sdk {

bool FuzzOne(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool ok = true;

  // The HID receiver: 512-byte bodies, one after the other; files read from what follows.
  HidReceiver hid;
  size_t at = 0;
  const auto read = [&](unsigned char* body) {
    if (at >= in.size()) return -1;
    size_t n = std::min(kReportBody, in.size() - at);
    std::memcpy(body, in.data() + at, n);
    at += n;
    return static_cast<int>(n);
  };
  const auto store = [&](const std::string&, std::string_view bytes) {
    if (static_cast<long long>(bytes.size()) > kMaxPeerFileSize) ok = false;
    return 0;
  };
  while (at < in.size()) {
    unsigned char body[kReportBody] = {};
    int n = read(body);
    HidReceiver::Step step = hid.Take(body, static_cast<size_t>(n));
    if (static_cast<long long>(step.text.size()) > kMaxPeerFileSize) ok = false;
    hid.ReceiveFiles(step, read, store);
  }

  // The TCP reader, into a folder that does not exist: nothing is written.
  SdkLog log("/nonexistent-sdk-fuzz/DeviceServer.log");
  size_t pos = 0;
  TcpReply reply = ReadTcpPacket(
      [&](char* buf, size_t n) {
        if (in.size() - pos < n) return false;
        std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return true;
      },
      "/nonexistent-sdk-fuzz", log);
  for (const auto& f : reply.files) {
    if (!IsPlainFileName(FsPath(f.substr(std::strlen("/nonexistent-sdk-fuzz/"))))) ok = false;
  }

  // The readers over the input as a reply text.
  int32_t i = 0;
  std::string t;
  JsonInt(in, "order", i);
  JsonText(in, "res", t);
  RemoveJsonMember(std::string(in), "filename");
  JsonToText(ParseJson(in));
  return ok;
}

}  // namespace sdk
