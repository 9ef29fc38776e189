#include "terminal-sdk/link/hid_receiver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "terminal-sdk/files/work_folder.h"
#include "terminal-sdk/json/order_json.h"
#include "terminal-sdk/link/frames.h"

namespace sdk {
namespace {

// A frame longer than the largest file the terminal may send is not assembled.
constexpr int64_t kMaxFrame = kMaxPeerFileSize;

}  // namespace

void HidReceiver::ClearReceiveState() {
  expectedLength_ = 0;
  assembly_.clear();
}

HidReceiver::Step HidReceiver::Take(const unsigned char* data, size_t n) {
  unsigned char body[kReportBody] = {};
  std::memcpy(body, data, std::min(n, kReportBody));
  Step step;
  const auto payload = [&] {
    return std::string_view(reinterpret_cast<char*>(body) + 8, kFirstPayload);
  };
  if (body[0] == 0xA4) {
    const uint8_t type = body[1];
    int64_t length = ReadBe32(body + 2);
    assembly_.assign(payload());
    if (type == kFramePoints) {
      // A point frame never spans reports.
      if (length > static_cast<int64_t>(kFirstPayload)) length = kFirstPayload;
      expectedLength_ = length;
      step.text = assembly_.substr(0, static_cast<size_t>(length));
      step.point = true;
      pointFrame = 1;
      return step;
    }
    pointFrame = 0;
    if (length > kMaxFrame) {
      ClearReceiveState();
      return step;
    }
    expectedLength_ = length;
    if (length == 0) {
      abortFlag = 1;
      step.text = "-1";
    } else if (length <= static_cast<int64_t>(kFirstPayload)) {
      if (type == kFrameOrder && length > 8) {
        step.text = assembly_.substr(0, static_cast<size_t>(length));
        ListFiles(true, step);
      }
      ClearReceiveState();
    } else {
      step.text = assembly_;  // incomplete: the dispatcher rejects it
    }
    return step;
  }
  if (expectedLength_ <= static_cast<int64_t>(kFirstPayload)) {
    step.text.assign(payload());
    return step;
  }
  assembly_.append(reinterpret_cast<char*>(body), kReportBody);
  if (static_cast<int64_t>(assembly_.size()) >= expectedLength_) {
    assembly_.resize(static_cast<size_t>(expectedLength_));
    step.text = assembly_;
    // Complete: the frame is done with, so that a stray report cannot hand it on again.
    ClearReceiveState();
    ListFiles(false, step);
  } else {
    step.text = assembly_;
  }
  return step;
}

void HidReceiver::ListFiles(bool single, Step& step) {
  Json::Value root = ParseJson(step.text);
  if (!root.isObject()) return;
  const Json::Value& type = root["type"];
  const std::string t = type.isString() ? type.asString() : std::string();
  if (t != "2" && t != "3") return;
  if (single && t == "3") {
    const Json::Value& size = root["size"];
    if (size.isInt64()) step.files.emplace_back("stemp.jpg", size.asInt64());
    return;
  }
  const Json::Value& list = root["filename"];
  if (!list.isArray()) return;
  for (Json::ArrayIndex i = 0; i + 1 < list.size(); i += 2) {
    if (list[i].isString()) step.files.emplace_back(list[i].asString(), JsonSize(list[i + 1]));
  }
}

void HidReceiver::ReceiveFiles(Step& step, const ReadBody& read, const StoreFile& store) const {
  for (const auto& [name, size] : step.files)
    step.fileResults.push_back(ReceiveFile(name, size, read, store));
}

int HidReceiver::ReceiveFile(const std::string& name, long long size, const ReadBody& read,
                             const StoreFile& store) const {
  if (size < 0) return -4;
  // A file past the cap is not kept, but its reports are read all the same: they are no
  // frames.
  const bool keep = size <= kMaxPeerFileSize;
  const auto blocks = static_cast<unsigned long long>(ReportCount(static_cast<size_t>(size), 0));
  std::string bytes;
  if (keep) bytes.reserve(static_cast<size_t>(blocks) * kReportBody);
  unsigned char body[kReportBody];
  auto last = std::chrono::steady_clock::now();
  for (unsigned long long got = 0; got < blocks;) {
    std::memset(body, 0, sizeof body);
    int n = read(body);
    if (n < 0) return -4;  // the link is gone: the file is cut
    if (n == 0) {
      if (std::chrono::steady_clock::now() - last > fileTimeout_) return -4;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    last = std::chrono::steady_clock::now();
    ++got;
    if (keep) bytes.append(reinterpret_cast<char*>(body), kReportBody);
  }
  if (!keep) return -4;
  bytes.resize(static_cast<size_t>(size));
  return store(name, bytes);
}

}  // namespace sdk
