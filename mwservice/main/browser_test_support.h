#pragma once
// For the tests that use a page as a person would: a headless Chromium with a fresh profile
// that loads a page, driven over its DevTools protocol (JavaScript evaluated in the page).

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mwservice/common/base64.h"
#include "mwservice/common/json.h"
#include "mwservice/main/service_test_support.h"
#include "platform/process.h"
#include "testing/wsclient/ws_client.h"

namespace mw::main::testing {

class Browser {
 public:
  explicit Browser(const std::string& url) : profile_(MakeTempDir("chromium")) {
    auto env = platform::CurrentEnvironment();
    env.push_back("HOME=" + profile_);
    chromium_ = Program::Start({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                "--no-first-run", "--window-size=1200,2200",
                                "--remote-debugging-port=0", "--user-data-dir=" + profile_, url},
                               {}, env);
    error_ = Attach(url);
  }
  ~Browser() {
    devtools_.reset();
    chromium_->Terminate();
    std::error_code ec;
    fs::remove_all(profile_, ec);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Empty once the page is open for Eval, else what went wrong.
  const std::string& Error() const { return error_; }

  // The value of a JavaScript expression in the page (a promise is awaited), as JSON.
  Result<json::Value> Eval(const std::string& expression, std::chrono::milliseconds limit = 30s) {
    MW_TRY_ASSIGN(auto&& r, Command("Runtime.evaluate",
                                    {{"expression", expression},
                                     {"awaitPromise", true},
                                     {"returnByValue", true},
                                     {"timeout", limit.count()}},
                                    limit));
    if (r.contains("exceptionDetails")) return Fail(r["exceptionDetails"].dump());
    return r["result"].value("value", json::Value());
  }

  // Saves what the page shows, the whole page and not only the window, as a PNG file.
  Status Screenshot(const std::string& path) {
    MW_TRY_ASSIGN(auto&& r, Command("Page.captureScreenshot",
                                    {{"format", "png"}, {"captureBeyondViewport", true}}, 30s));
    auto png = common::Base64Decode(r.value("data", ""));
    if (!png || png->empty()) return Fail("no screenshot");
    std::ofstream out(path, std::ios::binary);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    if (!out) return Fail("cannot write " + path);
    return {};
  }

  // Evaluates the expression until it gives true; false when the time runs out.
  bool WaitTrue(const std::string& expression, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto v = Eval(expression);
      if (v && *v == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // What a person reads on the page, for failure messages.
  std::string Text() {
    auto v = Eval("document.body.innerText");
    return v && v->is_string() ? v->get<std::string>() : "(no page text)";
  }

  std::string Output() { return chromium_->Output(); }

 private:
  // One DevTools command and its result; the events that come meanwhile are passed over.
  Result<json::Value> Command(const std::string& method, json::Value params,
                              std::chrono::milliseconds limit) {
    if (!devtools_) return Fail("no page: " + error_);
    json::Value call = {{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    MW_TRY(devtools_->SendText(call.dump()));
    const auto end = std::chrono::steady_clock::now() + limit + 5s;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      MW_TRY_ASSIGN(auto&& text, devtools_->ReadText(std::max(left, 1ms)));
      auto reply = json::Parse(text);
      if (!reply || !reply->contains("id") || (*reply)["id"] != id_) continue;  // an event
      if (reply->contains("error")) return Fail((*reply)["error"].dump());
      return (*reply)["result"];
    }
  }

  // Finds the DevTools port that Chromium chose and connects to the page's target.
  std::string Attach(const std::string& url) {
    const std::string portFile = profile_ + "/DevToolsActivePort";
    int port = 0;
    for (int i = 0; i < 300 && port == 0; ++i) {
      std::this_thread::sleep_for(100ms);
      port = std::atoi(ReadFile(portFile).c_str());
    }
    if (port == 0) return "chromium opened no DevTools port:\n" + chromium_->Output();
    for (int i = 0; i < 100; ++i) {
      auto list = json::Parse(Curl("http://127.0.0.1:" + std::to_string(port) + "/json/list").body);
      if (list && list->is_array()) {
        for (const auto& t : *list) {
          if (t.value("type", "") != "page" || t.value("url", "").rfind(url, 0) != 0) continue;
          std::string ws = t.value("webSocketDebuggerUrl", "");
          mw::testing::wsclient::ClientOptions o;
          o.path = ws.substr(ws.find('/', std::string("ws://").size()));
          auto c = mw::testing::wsclient::WsClient::Connect(static_cast<uint16_t>(port), o);
          if (!c) return "DevTools: " + c.error().message;
          devtools_ = std::move(*c);
          return "";
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return "chromium shows no page " + url + ":\n" + chromium_->Output();
  }

  std::string profile_;
  std::unique_ptr<Program> chromium_;
  std::unique_ptr<mw::testing::wsclient::WsClient> devtools_;
  std::string error_;
  int id_ = 0;
};

}  // namespace mw::main::testing
