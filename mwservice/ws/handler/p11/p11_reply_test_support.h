#pragma once
// For tests of the p11 methods over a page: one p11 service and page per test, the replies of
// the set's errors, and what OpenSSL's command line reads in a certificate (serial, validity,
// names), the independent view the replies are held against.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mwservice/ws/handler/p11/p11_test_support.h"
#include "testing/support/shell.h"

namespace mw::ws::handler::p11::testing {

// A P11KeyTest whose calls go through a page of a p11 service, started at the first call
// (after the test has made and loaded its keys) and ended before the keys go.
class P11PageTest : public P11KeyTest {
 protected:
  void TearDown() override {
    page_.reset();
    service_.reset();
    P11KeyTest::TearDown();
  }
  // The reply of the call, or the transport's error.
  std::string Call(std::string_view name, std::string_view param = {}) {
    if (!page_) {
      service_.emplace();
      page_ = service_->Connect();
    }
    if (!page_) return "transport: no page";
    auto r = page_->Call(name, param);
    return r ? *r : "transport: " + r.error().message;
  }

 private:
  std::optional<P11TestService> service_;
  std::unique_ptr<mw::testing::wsclient::MwPage> page_;
};

inline const std::string kParamErrorReply = R"({"ret":-535822334,"msg":"参数格式错误"})";
inline const std::string kIndexErrorReply = R"({"ret":-535822333,"msg":"索引错误"})";
inline std::string PlainErrorReply(const std::string& msg) {
  return R"({"ret":-1,"msg":")" + msg + R"("})";
}

// `openssl x509 <args>` over the certificate in base64; its output without the last newline.
inline std::string OpenSslX509(const std::string& certB64, const std::string& args) {
  auto [status, out] =
      mw::testing::support::Shell("echo '" + certB64 +
                                  "' | openssl base64 -d -A | openssl x509 -inform DER "
                                  "-noout " +
                                  args);
  EXPECT_EQ(status, 0) << args << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The serial as OpenSSL writes it (capitals), less its leading zeros.
inline std::string OpenSslSerial(const std::string& certB64) {
  std::string serial = OpenSslX509(certB64, "-serial");
  serial.erase(0, serial.find('=') + 1);
  serial.erase(0, std::min(serial.find_first_not_of('0'), serial.size() - 1));
  return serial;
}

// "YYYY-MM-DD hh:mm:ss" in UTC of "-startdate" or "-enddate".
inline std::string OpenSslUtcDate(const std::string& certB64, const std::string& which) {
  std::string date = OpenSslX509(certB64, which + " -dateopt iso_8601");
  date.erase(0, date.find('=') + 1);
  EXPECT_EQ(date.size(), 20u) << date;
  if (!date.empty() && date.back() == 'Z') date.pop_back();
  return date;
}

// That UTC time on the clock of the zone, as `date` reads it.
inline std::string ClockIn(const std::string& zone, const std::string& utc) {
  auto [status, out] =
      mw::testing::support::Shell("TZ='" + zone + "' date -d '" + utc + "Z' '+%Y-%m-%d %H:%M:%S'");
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The values of "-subject" or "-issuer" by dotted OID, in the certificate's order.
inline std::map<std::string, std::vector<std::string>> OpenSslName(const std::string& certB64,
                                                                   const std::string& which) {
  std::map<std::string, std::vector<std::string>> values;
  const std::string text =
      OpenSslX509(certB64, which + " -nameopt sep_multiline,oid,utf8,-esc_msb");
  size_t at = text.find('\n');
  while (at != std::string::npos) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    line.erase(0, line.find_first_not_of(' '));
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)].push_back(line.substr(eq + 1));
    at = end;
  }
  return values;
}

}  // namespace mw::ws::handler::p11::testing
