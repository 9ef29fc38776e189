// The test enrolment program, installed as pmr1Enroll beside the service's program. It takes
// exactly the eight arguments
//   -fun enroll|enrollImageInfo -signType N -zoomSize N -resp FILE
// (anything else: exit code 64), appends one line to calls.log in the folder named by
// MW_TEST_PMR1ENROLL_DIR, "<arguments joined by |> mode=<mode of FILE>", and answers as the
// word in that folder's file "scenario" says (none: good):
//   good       ret 0 with the picture of fake_picture.h (as text, or as an image object)
//   ret5       ret 5 with a message (and a picture nobody should look at)
//   malformed  a response that is not JSON
//   empty      ret 0 without picture: an empty text, or no image object
//   none       writes nothing and exits with code 2
//   hang       waits a minute (a person who does not sign), then answers as good
// Before it answers it writes a line to its standard output and one to its error stream.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/pmr1enroll/fake_picture.h"

namespace {

std::string Folder() {
  const char* dir = std::getenv("MW_TEST_PMR1ENROLL_DIR");
  return dir ? dir : ".";
}

std::string Scenario() {
  std::ifstream in(Folder() + "/scenario");
  std::string word;
  in >> word;
  return word.empty() ? "good" : word;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The picture as the function answers it: a text, or an image object.
std::string Picture(bool imageInfo) {
  const std::string text = std::string("\"") + mw::testing::pmr1enroll::kPictureB64 + "\"";
  if (!imageInfo) return text;
  std::ostringstream info;
  info << R"({"image":)" << text << R"(,"width":)" << mw::testing::pmr1enroll::kPictureWidth
       << R"(,"height":)" << mw::testing::pmr1enroll::kPictureHeight << R"(,"dpi":)"
       << mw::testing::pmr1enroll::kPictureDpi << "}";
  return info.str();
}

std::string Answer(const std::string& scenario, bool imageInfo) {
  if (scenario == "ret5") {
    return R"({"ret":5,"message":"签名板未连接","image":)" + Picture(imageInfo) + "}";
  }
  if (scenario == "malformed") return R"({"ret":0,"message":"","image":)";
  if (scenario == "empty") {
    return imageInfo ? R"({"ret":0,"message":""})" : R"({"ret":0,"message":"","image":""})";
  }
  return R"({"ret":0,"message":"","image":)" + Picture(imageInfo) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool shaped = args.size() == 8 && args[0] == "-fun" &&
                      (args[1] == "enroll" || args[1] == "enrollImageInfo") &&
                      args[2] == "-signType" && IsNumber(args[3]) && args[4] == "-zoomSize" &&
                      IsNumber(args[5]) && args[6] == "-resp" && !args[7].empty();
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + args[i];
  struct stat st {};
  char mode[16] = "none";
  if (shaped && ::stat(args[7].c_str(), &st) == 0) {
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  }
  std::ofstream(Folder() + "/calls.log", std::ios::app) << line << " mode=" << mode << "\n";
  if (!shaped) {
    std::cerr << "usage: pmr1Enroll -fun enroll|enrollImageInfo -signType N -zoomSize N -resp FILE"
              << std::endl;
    return 64;
  }
  const std::string scenario = Scenario();
  std::cout << "pmr1Enroll " << args[1] << " " << scenario << std::endl;
  std::cerr << "pmr1Enroll pad ready" << std::endl;
  if (scenario == "none") return 2;
  if (scenario == "hang") ::sleep(60);
  std::ofstream out(args[7], std::ios::binary | std::ios::trunc);
  out << Answer(scenario, args[1] == "enrollImageInfo");
  return out ? 0 : 1;
}
