// A stand-in for the dialog host, for tests of the service's side: run with the request and
// the response path, it answers as a script says and notes what it saw.
//
// The script is the JSON file named by FAKE_DIALOG_HOST_SCRIPT:
//   {"record": "<folder>",
//    "answers": {"<request name>" or "*": {
//        "response": <any JSON value>   written as its JSON text, or
//        "raw": "<text>"                written as it stands, or
//        "empty": true                  an empty response file; none of them: no file
//        "link": {"port": P, "send": [{"name": ..., "data": <text or value>}], "wait": n}
//        "exit": N                      the exit code (default 0)
//        "signal": S                    or the end by that signal
//        "block": true                  after answering, wait until killed}}}
// With a link the host connects to 127.0.0.1:P first, sends each request as a frame ("$$$$",
// a 4-byte big-endian length, {"name","data"}) and waits until n messages have come back
// before it answers; it keeps reading (pushes) until it ends.
//
// The record <folder>/host-<pid>.json: {"argv": [...], "request": "<text>", "fds": [what
// each inherited descriptor names], "received": ["<message>", ...]}, written at start and
// again after every message that arrives.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakedialoghost/ui_link.h"

using json = nlohmann::json;

namespace {

std::mutex mu;
std::condition_variable cv;
json record;
std::string recordPath;
bool linkClosed = false;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rewrites the record whole, through a new file renamed over the old one.
void SaveRecordLocked() {
  if (recordPath.empty()) return;
  const std::string tmp = recordPath + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << record.dump(2);
  }
  std::rename(tmp.c_str(), recordPath.c_str());
}

// What each open descriptor names, taken before the host opens any of its own.
json OpenDescriptors() {
  json fds = json::array();
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return fds;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char target[512];
    ssize_t n =
        ::readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
    std::string name = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    fds.push_back(std::to_string(fd) + " " + name);
  }
  ::closedir(d);
  return fds;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ReadLink(int fd) {
  mw::testing::fakedialoghost::JsonObjectSplitter split;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (auto& msg : split.Feed(std::string_view(buf, static_cast<size_t>(n)))) {
      std::lock_guard lock(mu);
      record["received"].push_back(msg);
      SaveRecordLocked();
      cv.notify_all();
    }
  }
  std::lock_guard lock(mu);
  linkClosed = true;
  cv.notify_all();
}

// Connects the callback link, sends the requests and waits for the answers.
void RunLink(const json& link) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(link.value("port", 19211)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::lock_guard lock(mu);
    record["linkError"] = "connect failed";
    SaveRecordLocked();
    return;
  }
  std::thread(ReadLink, fd).detach();  // reads until the host ends
  for (const auto& item : link.value("send", json::array())) {
    const json& data = item.contains("data") ? item["data"] : json("");
    json body = {{"name", item.value("name", "")},
                 {"data", data.is_string() ? data.get<std::string>() : data.dump()}};
    SendAll(fd, mw::testing::fakedialoghost::UiFrame(body.dump(2)));
  }
  const size_t want = link.value("wait", 0u);
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return linkClosed || record["received"].size() >= want; });
}

}  // namespace

int main(int argc, char** argv) {
  json fds = OpenDescriptors();
  record["argv"] = json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["fds"] = fds;
  record["received"] = json::array();

  const char* scriptPath = std::getenv("FAKE_DIALOG_HOST_SCRIPT");
  json script = json::object();
  if (scriptPath) script = json::parse(ReadText(scriptPath), nullptr, false);
  if (script.is_discarded()) return 101;
  if (script.contains("record")) {
    recordPath =
        script["record"].get<std::string>() + "/host-" + std::to_string(::getpid()) + ".json";
  }
  if (argc != 3) {
    std::lock_guard lock(mu);
    SaveRecordLocked();
    return 255;  // the real host's -1
  }
  const std::string request = ReadText(argv[1]);
  std::string name;
  if (json req = json::parse(request, nullptr, false); req.is_object()) {
    name = req.value("name", "");
  }
  {
    std::lock_guard lock(mu);
    record["request"] = request;
    SaveRecordLocked();
  }

  const json answers = script.value("answers", json::object());
  const json answer = answers.contains(name)  ? answers[name]
                      : answers.contains("*") ? answers["*"]
                                              : json::object();
  if (answer.contains("link")) RunLink(answer["link"]);

  std::string text;
  bool write = true;
  if (answer.contains("response")) {
    text = answer["response"].dump();
  } else if (answer.contains("raw")) {
    text = answer["raw"].get<std::string>();
  } else if (!answer.value("empty", false)) {
    write = false;
  }
  if (write) {
    int fd = ::open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    }
  }
  if (answer.contains("signal")) ::raise(answer["signal"].get<int>());
  if (answer.value("block", false)) {
    for (;;) ::pause();
  }
  return answer.value("exit", 0);
}
