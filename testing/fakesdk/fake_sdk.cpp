// A stand-in for the terminal SDK as the enrolment adapters load it: the four functions they
// bind, and controls for tests. The callbacks are called from a thread of its own with a
// scripted sequence of points, result codes and fingerprint samples, as often as asked,
// whatever the adapter has done meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Point {
  int32_t x, y, pressure, flag;
};
using CodeCallback = void (*)(int);
using PointCallback = void (*)(Point*);
using FlaggedCallback = void (*)(int, int, const char*);

struct Event {
  enum Kind { kPoint, kCode, kSample } kind;
  Point point{};
  int code = 0;
  std::string text;
  bool has_text = false;
};

struct Fake {
  std::mutex mu;
  int online = 0;
  std::vector<Event> script;
  CodeCallback code_cb = nullptr;
  PointCallback point_cb = nullptr;
  FlaggedCallback sample_cb = nullptr;
  std::string title;
  int line_width = 0;
  int starts = 0;
  std::atomic<int> cancels{0};
  std::atomic<bool> stop{false};
  std::thread player;

  void Join() {
    stop = true;
    if (player.joinable()) player.join();
    stop = false;
  }
  ~Fake() { Join(); }
};

Fake& F() {
  static Fake fake;
  return fake;
}

void PlayOnce() {
  Fake& f = F();
  std::vector<Event> script;
  CodeCallback code_cb;
  PointCallback point_cb;
  FlaggedCallback sample_cb;
  {
    std::lock_guard lock(f.mu);
    script = f.script;
    code_cb = f.code_cb;
    point_cb = f.point_cb;
    sample_cb = f.sample_cb;
  }
  for (Event& e : script) {
    if (f.stop) return;
    if (e.kind == Event::kPoint && point_cb) point_cb(&e.point);
    if (e.kind == Event::kCode && code_cb) code_cb(e.code);
    if (e.kind == Event::kSample && sample_cb) sample_cb(e.code, 0, e.has_text ? e.text.c_str() : nullptr);
  }
}

}  // namespace

extern "C" {

int WYQ_DeviceOnline(void) {
  std::lock_guard lock(F().mu);
  return F().online;
}

int WYQ_CancelOperate(void) {
  ++F().cancels;
  return 0;
}

int WYQ_SignNamePointEx(int, const char* title, const char*, const char*, int linewidth,
                        CodeCallback response, PointCallback points) {
  std::lock_guard lock(F().mu);
  F().title = title ? title : "";
  F().line_width = linewidth;
  F().code_cb = response;
  F().point_cb = points;
  ++F().starts;
  return 0;
}

int WYQ_ReadFingerprintNoSave(int, int, int, FlaggedCallback callback) {
  std::lock_guard lock(F().mu);
  F().sample_cb = callback;
  ++F().starts;
  return 0;
}

// Controls for tests.
void FakeSdk_SetOnline(int code) {
  std::lock_guard lock(F().mu);
  F().online = code;
}

void FakeSdk_ClearScript(void) {
  std::lock_guard lock(F().mu);
  F().script.clear();
}

void FakeSdk_AddPoint(int x, int y, int pressure, int flag) {
  std::lock_guard lock(F().mu);
  F().script.push_back({Event::kPoint, {x, y, pressure, flag}, 0, {}, false});
}

void FakeSdk_AddCode(int code) {
  std::lock_guard lock(F().mu);
  F().script.push_back({Event::kCode, {}, code, {}, false});
}

void FakeSdk_AddSample(int code, const char* base64) {
  std::lock_guard lock(F().mu);
  F().script.push_back({Event::kSample, {}, code, base64 ? base64 : "", base64 != nullptr});
}

// Plays the script `times` times (0: until FakeSdk_Stop) on the fake's thread.
void FakeSdk_Play(int times) {
  F().Join();
  F().player = std::thread([times] {
    for (int i = 0; (times == 0 || i < times) && !F().stop; ++i) PlayOnce();
  });
}

// Waits for the playing to end (FakeSdk_Stop: ends it first).
void FakeSdk_Wait(void) {
  if (F().player.joinable()) F().player.join();
}

void FakeSdk_Stop(void) { F().Join(); }

int FakeSdk_CancelCount(void) { return F().cancels; }

int FakeSdk_StartCount(void) {
  std::lock_guard lock(F().mu);
  return F().starts;
}

int FakeSdk_LineWidth(void) {
  std::lock_guard lock(F().mu);
  return F().line_width;
}

// The title of the last signature capture; valid until the next one starts.
const char* FakeSdk_Title(void) {
  std::lock_guard lock(F().mu);
  return F().title.c_str();
}

}  // extern "C"
