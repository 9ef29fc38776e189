#pragma once
// The receive side of the HID link: report bodies in, reply texts, point texts and files out.
// No hidapi here: the link feeds it what it reads, so that it can be driven alone.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdk {

class HidReceiver {
 public:
  // Reads one report body (up to 512 bytes) into body: the bytes read, 0 when nothing has come
  // yet, negative when the link is gone.
  using ReadBody = std::function<int(unsigned char* body)>;
  // Stores a received file under the terminal's (UTF-8) name; 0, or the failure code.
  using StoreFile = std::function<int(const std::string& name, std::string_view bytes)>;

  struct Step {
    std::string text;  // as the terminal sent it (UTF-8); empty when there is none
    bool point = false;
    std::vector<std::pair<std::string, long long>> files;  // announced: name and size
    std::vector<int> fileResults;                          // one code per announced file
  };

  // One body that the link has read (n bytes of it). Touches the receive state: the link
  // holds its lock.
  Step Take(const unsigned char* body, size_t n);
  // Reads and stores the files the step announced, a report body at a time; needs no lock.
  // A file's code is -4 when its reports stop coming, the link goes, or it is past the size
  // cap (its reports are then read and dropped), else the store's code.
  void ReceiveFiles(Step& step, const ReadBody& read, const StoreFile& store) const;
  // Forgets the frame being assembled (after every frame sent).
  void ClearReceiveState();

  // A file reception ends with -4 when no report has come for this long.
  void SetFileTimeout(std::chrono::milliseconds t) { fileTimeout_ = t; }

  std::atomic<int> abortFlag{0};
  int pointFrame = 0;

 private:
  static void ListFiles(bool single, Step& step);
  int ReceiveFile(const std::string& name, long long size, const ReadBody& read,
                  const StoreFile& store) const;

  std::string assembly_;
  int64_t expectedLength_ = 0;
  std::chrono::milliseconds fileTimeout_{30'000};
};

}  // namespace sdk
