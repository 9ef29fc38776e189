// The "/pmr3" methods through the service's listener, with the fake terminal on HID behind an
// installed terminal environment, and fake web servers for the PDF's download and upload.
#include "mwservice/ws/handler/pmr3api/methods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mwservice/common/base64.h"
#include "mwservice/common/http_client.h"
#include "mwservice/common/log.h"
#include "mwservice/common/notification/native/native.h"
#include "mwservice/common/notification/native/notification_test_support.h"
#include "mwservice/common/ui/common_dialog.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/detect/arrivals_test_support.h"
#include "mwservice/pmr3/connect/detect/device_detect.h"
#include "mwservice/pmr3/connect/detect/terminal_test_support.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "mwservice/ws/handler/method_tables.h"
#include "mwservice/ws/handler/mwapi/mw_service_test_support.h"
#include "mwservice/ws/handler/pmr3api/insert_event.h"
#include "mwservice/ws/notify/notify.h"
#include "mwservice/ws/notify/shown_test_support.h"
#include "testing/httpserver/http_server.h"
#include "testing/support/eventually.h"
#include "testing/support/log_capture.h"
#include "testing/support/multipart.h"
#include "testing/support/test_env.h"

namespace mw::ws::handler::pmr3api {
namespace {

using mw::testing::pmr3terminal::Md5B64;
using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using pmr3::connect::channal::testing::LinkRig;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kParamError[] = R"({"ret":-535822334,"msg":"参数格式错误"})";

std::string Refused(const std::string& msg) {
  return R"({"ret":-1,"msg":)" + Json(msg).dump() + "}";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool EnterMethods() {
  static const bool entered = [] {
    auto st = RegisterMethods(Tables().pmr3);
    EXPECT_TRUE(st) << st.error();
    return true;
  }();
  return entered;
}

// A PDF the fake terminal "signs" and the records it answers PdfSign with.
const std::string kDoc = "%PDF-1.7 original " + std::string(3000, 'd');
const std::string kSigned = "%PDF-1.7 signed " + std::string(5000, 's');
const std::string kVideo(7000, 'v');
const std::string kRecords =
    R"([{"CompPic":"c1","FPPic":"f1","signPic":"s1","signTime":1700000000123}])";
const char kRecordsReply[] =
    R"([{"CompPic":"c1","FPPic":"f1","signPic":"s1","signTime":1700000000123}])";

Reply SignedReply(bool video, bool records) {
  Json j = {{"OpCode", 1},
            {"Ret", 0},
            {"MD5", Md5B64(kSigned)},
            {"length", kSigned.size()},
            {"RecordLength", video ? kVideo.size() : 0},
            {"SignRecordLength", records ? kRecords.size() : 0}};
  std::vector<std::string> files = {kSigned};
  if (video) files.push_back(kVideo);
  if (records) files.push_back(kRecords);
  return Reply::Json(j, files);
}

// The "/pmr3" service with the set entered, and a page on it; the fake terminal on HID behind
// a terminal client of the test's, in the environment of the service's calls.
class Pmr3Methods : public ::testing::Test {
 protected:
  // pmr3Config.json with this text (none: no file), read anew by the next call.
  void Configure(std::optional<std::string> config) { terminal_.Configure(std::move(config)); }
  // The environment of the service's calls, with the test's terminal client.
  std::shared_ptr<Environment> WithTerminal() {
    auto env = mwapi::NewEnvironment();
    env->pmr3 = terminal_.Get();
    return env;
  }
  // detect, its waiting task running, becomes the terminal client's detector.
  void Install(std::shared_ptr<pmr3::connect::detect::DeviceDetect> detect) {
    detect->RunWaitRoutine();
    if (auto old = terminal_->InstallDetect(std::move(detect))) old->Stop();
  }

  void Answer(Reply reply) {
    rig.terminal->SetScript([reply](const Request&) { return reply; });
  }

  std::string Call(const std::string& method, const std::string& param) {
    if (!page_) return "no page";
    auto r = page_->Call(method, param);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : "";
  }
  std::string Call(const std::string& method, const char* param) {
    return Call(method, std::string(param));
  }
  std::string Call(const std::string& method, const Json& param) {
    return Call(method, param.dump());
  }

  std::vector<Request> Sent() const { return rig.terminal->Requests(); }
  std::string Path(const std::string& name) const { return rig.dir + "/" + name; }
  // The names in the test's folder, with their sizes.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(rig.dir)) {
      out.push_back(e.path().string() +
                    (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  pmr3::connect::detect::testing::HidTerminalEnv terminal_{R"({"connect":{"channalType":"hid"}})"};
  LinkRig& rig = terminal_.rig;
  bool entered_ = EnterMethods();
  mw::ws::handler::mwapi::testing::MwTestService service_{service::ServiceId::Pmr3, WithTerminal()};
  std::unique_ptr<mw::testing::wsclient::MwPage> page_ = service_.Connect();
};

TEST_F(Pmr3Methods, EachMethodSendsItsCommandAndAnswersItsKeysInOrder) {
  const std::string photo = "PHOTO-BYTES", screen = "SCREEN", image = "IMG\x01\x02";
  const std::string sound = std::string(1500, 'w');
  const std::string soundFile = Path("a.wav");
  WriteFile(soundFile, sound);
  const std::string b64 = common::Base64Encode(std::string("PIC"));
  struct Case {
    const char* method;
    std::string param;
    Reply reply;
    std::string sent;  // the terminal's request JSON, exactly
    std::vector<std::string> files;
    std::string answer;  // the page's reply, exactly
  };
  const Json idFields = {{"Name", "张三"},       {"Sex", "男"},
                         {"Nation", "汉"},       {"Birth", "19900101"},
                         {"Address", "某路1号"}, {"Number", "110101"},
                         {"Depart", "某分局"},   {"ValidityTime", "2020-2040"}};
  const std::string idInfo =
      R"("name":"张三","sex":"男","nation":"汉","birth":"19900101","address":"某路1号",)"
      R"("number":"110101","depart":"某分局","validityTime":"2020-2040")";
  Json idReply = idFields;
  idReply.update({{"OpCode", 12}, {"ErrorCode", 0}, {"Length", photo.size()}});
  Json cmpReply = idFields;
  cmpReply.update({{"OpCode", 18},
                   {"ErrorCode", 0},
                   {"Length", photo.size()},
                   {"ScreenImgLength", screen.size()},
                   {"Score", 87}});
  const std::vector<Case> cases = {
      {"PdfSign",
       Json{{"pdfFileIn", Path("in.pdf")}, {"pdfFileOut", Path("out.pdf")}}.dump(),
       SignedReply(false, false),
       R"({"OpCode":1,"Name":"in.pdf","Length":)" + std::to_string(kDoc.size()) +
           R"(,"SignType":0,"FPTimes":0,"SignFlag":0,"SignRecord":0,"VideoRecord":0})",
       {kDoc},
       R"({"ret":0,"signRecord":null})"},
      {"PdfSign",
       Json{{"PDFFILEIN", Path("in.pdf")},
            {"pdfFileOut", Path("out.pdf")},
            {"pdfName", "合同.pdf"},
            {"signType", 1},
            {"signFlag", 3},
            {"fpTimes", 2},
            {"page", 3},
            {"pos", {100.5, 200.25}},
            {"pageRange", {1, 5}},
            {"signLocals", {{{"SignPosX", 10.5}, {"SignPosY", 20.25}, {"PageNum", 1}}}},
            {"signSize", {{"padWidth", 300.5}, {"padHeight", 200}}}}
           .dump(),
       SignedReply(false, false),
       R"({"OpCode":1,"Name":"合同.pdf","Length":)" + std::to_string(kDoc.size()) +
           R"(,"SignType":1,"FPTimes":2,"SignFlag":3,"SignRecord":0,"VideoRecord":0,)"
           R"("SignPosX":100.5,"SignPosY":200.25,"PageNumBegin":1,"PageNumEnd":5,"PageNum":3,)"
           R"("SignLocals":"[{\"SignPosX\":10.5,\"SignPosY\":20.25,\"PageNum\":1}]",)"
           R"("signSize":"{\"padWidth\":300.5,\"padHeight\":200}"})",
       {kDoc},
       R"({"ret":0,"signRecord":null})"},
      // A page alone is the whole range; a null pos sends no position.
      {"PdfSign",
       Json{{"pdfFileIn", Path("in.pdf")},
            {"pdfFileOut", Path("out.pdf")},
            {"page", 3},
            {"pos", nullptr},
            {"signLocals", Json::array()}}
           .dump(),
       SignedReply(false, false),
       R"({"OpCode":1,"Name":"in.pdf","Length":)" + std::to_string(kDoc.size()) +
           R"(,"SignType":0,"FPTimes":0,"SignFlag":0,"SignRecord":0,"VideoRecord":0,)"
           R"("PageNumBegin":3,"PageNumEnd":3,"PageNum":3})",
       {kDoc},
       R"({"ret":0,"signRecord":null})"},
      {"PdfSign",
       Json{{"pdfFileIn", Path("in.pdf")}, {"pdfFileOut", Path("out.pdf")}, {"signRecord", true}}
           .dump(),
       SignedReply(false, true),
       R"({"OpCode":1,"Name":"in.pdf","Length":)" + std::to_string(kDoc.size()) +
           R"(,"SignType":0,"FPTimes":0,"SignFlag":0,"SignRecord":1,"VideoRecord":0})",
       {kDoc},
       std::string(R"({"ret":0,"signRecord":)") + kRecordsReply + "}"},
      {"OpenUrl",
       R"({"url":"https://x.example/?a=1&b=2"})",
       Reply::Json({{"OpCode", 52}}),
       R"({"OpCode":52,"URL":"https://x.example/?a=1\u0026b=2"})",
       {},
       R"({"ret":0})"},
      // The terminal's Flag is not passed on.
      {"WebSign",
       R"({"url":"https://w.example/","session":"S1","signType":2,"fpTimes":1})",
       Reply::Json({{"OpCode", 8}, {"Flag", 1}}),
       R"({"OpCode":8,"URL":"https://w.example/","Sessions":"S1","SignType":2,"FPTimes":1})",
       {},
       R"({"ret":0})"},
      {"ShowUser",
       Json{{"dept", "营业部"}, {"num", "A12"}, {"name", "赵六"}, {"image", b64}}.dump(),
       Reply::Json({{"OpCode", 102}}),
       R"({"OpCode":102,"Dept":"营业部","Num":"A12","Name":"赵六","Length":3})",
       {"PIC"},
       R"({"ret":0})"},
      // A name without a picture sends an empty one.
      {"ShowUser",
       R"({"name":"赵六"})",
       Reply::Json({{"OpCode", 102}}),
       R"({"OpCode":102,"Dept":"","Num":"","Name":"赵六","Length":0})",
       {""},
       R"({"ret":0})"},
      {"GetSignImage",
       R"({"imageType":"png","size":[320,240]})",
       Reply::Json({{"OpCode", 9}, {"Length", image.size()}, {"MD5", Md5B64(image)}}, {image}),
       R"({"OpCode":9,"ImageType":"png","Px":320,"Py":240})",
       {},
       R"({"ret":0,"image":")" + common::Base64Encode(image) + R"("})"},
      {"ReadIDCard",
       "",
       Reply::Json(idReply, {photo}),
       R"({"OpCode":12})",
       {},
       R"({"ret":0,"info":{)" + idInfo + R"(,"image":")" + common::Base64Encode(photo) + R"("}})"},
      {"CompareManAndIDCard",
       "ignored",
       Reply::Json(cmpReply, {photo, screen}),
       R"({"OpCode":18})",
       {},
       R"({"ret":0,"info":{)" + idInfo + R"(,"image":")" + common::Base64Encode(photo) +
           R"("},"errorCode":"0","score":87,"screenImage":")" + common::Base64Encode(screen) +
           R"("})"},
      {"TakePicture",
       "",
       Reply::Json({{"OpCode", 16}, {"Length", image.size()}}, {image}),
       R"({"OpCode":16})",
       {},
       R"({"ret":0,"image":")" + common::Base64Encode(image) + R"("})"},
      {"RecordSound",
       "",
       Reply::Json({{"OpCode", 14}, {"Length", sound.size()}}, {sound}),
       R"({"OpCode":14})",
       {},
       R"({"ret":0,"sound":")" + common::Base64Encode(sound) + R"("})"},
      {"SendData",
       R"({"data":"<你好>"})",
       Reply::Json({{"OpCode", 28}, {"ErrorCode", 0}, {"Msg", "回执&"}}),
       R"({"OpCode":28,"Msg":"\u003c你好\u003e"})",
       {},
       R"({"ret":0,"data":"回执\u0026"})"},
      // The picture is the page's text as it stands, not decoded.
      {"GetGrade",
       Json{{"obj", "柜员"}, {"name", "王五"}, {"id", "007"}, {"image", b64}}.dump(),
       Reply::Json({{"OpCode", 32},
                    {"evalDetail", "很满意"},
                    {"satisfaction", "5"},
                    {"writingEvaluation", "工整"}}),
       R"({"OpCode":32,"obj":"柜员","name":"王五","id":"007","size":4})",
       {b64},
       R"({"ret":0,"gradeData":{"evalDetail":"很满意","satisfaction":"5","writingEvaluation":"工整"}})"},
      {"UpdateGradeInfo",
       R"({})",
       Reply::Json({{"OpCode", 34}}),
       R"({"OpCode":34,"obj":""})",
       {},
       R"({"ret":0})"},
      {"GetDeviceInfo",
       "",
       Reply::Json({{"OpCode", 22},
                    {"DeviceIp", "10.0.0.2"},
                    {"DeviceMac", "aa:bb"},
                    {"DeviceSn", "SN1"},
                    {"CertStartTime", "t1"},
                    {"CertEndTime", "t2"},
                    {"CertInfo", "ci"},
                    {"DeviceName", "柜台1"},
                    {"DeviceVersion", "3.1"},
                    {"CertIdentityId", "id9"}}),
       R"({"OpCode":22})",
       {},
       R"({"ret":0,"deviceInfo":{"deviceIp":"10.0.0.2","deviceMac":"aa:bb","deviceSn":"SN1",)"
       R"("certStartTime":"t1","certEndTime":"t2","certInfo":"ci","deviceName":"柜台1",)"
       R"("deviceVersion":"3.1","certIdentityId":"id9"}})"},
      {"GetSecret",
       "",
       Reply::Json({{"OpCode", 44}, {"Secret", "s3cr3t"}}),
       R"({"OpCode":44})",
       {},
       R"({"ret":0,"secret":"s3cr3t"})"},
      {"PlaySound",
       R"({"name":"a.wav"})",
       Reply::Json({{"OpCode", 203}}),
       R"({"OpCode":203,"Name":"a.wav"})",
       {},
       R"({"ret":0})"},
      {"UploadSound",
       Json{{"name", "a.wav"}, {"file", soundFile}}.dump(),
       Reply::Json({{"OpCode", 201}}),
       R"({"OpCode":201,"Name":"a.wav","Length":1500})",
       {sound},
       R"({"ret":0})"},
      {"GenKeyPair",
       "",
       Reply::Json({{"OpCode", 211}, {"PubKey", "BASE64PUB"}}),
       R"({"OpCode":211})",
       {},
       R"({"ret":0,"pubKey":"BASE64PUB"})"},
      {"ImportCertAndKeyPair",
       R"({"signCert":"sc","cryptCert":"ec","envelopedKey":"k"})",
       Reply::Json({{"OpCode", 213}}),
       R"({"OpCode":213,"signCert":"sc","encryptCert":"ec","keys":"k"})",
       {},
       R"({"ret":0})"},
      {"CheckCert", "", Reply::Json({{"OpCode", 215}}), R"({"OpCode":215})", {}, R"({"ret":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param);
    WriteFile(Path("in.pdf"), kDoc);
    Answer(c.reply);
    const size_t before = Sent().size();
    EXPECT_EQ(Call(c.method, c.param), c.answer);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().text, c.sent);
    EXPECT_EQ(sent.back().files, c.files);
  }
  EXPECT_EQ(rig.terminal->Errors(), std::vector<std::string>{});
}

TEST_F(Pmr3Methods, BadParametersAreRefusedBeforeTheTerminalIsAsked) {
  WriteFile(Path("in.pdf"), kDoc);
  const std::string in = Path("in.pdf"), other = Path("other.pdf");
  WriteFile(other, "other");
  auto pdf = [&](Json extra) {
    Json j = {{"pdfFileIn", in}};
    j.update(extra);
    return j.dump();
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      // An empty text is bad parameters for every method that takes some.
      {"PdfSign", ""},
      {"OpenUrl", ""},
      {"WebSign", ""},
      {"ShowUser", ""},
      {"GetSignImage", ""},
      {"SendData", ""},
      {"MultiPdfSign", ""},
      {"GetGrade", ""},
      {"UpdateGradeInfo", ""},
      {"StartActivity", ""},
      {"PlaySound", ""},
      {"UploadSound", ""},
      {"ImportCertAndKeyPair", ""},
      {"PdfSign", "[]"},
      {"PdfSign", "{}"},
      {"PdfSign", R"({"pdfFileIn":"","pdfUrlDownload":""})"},
      {"PdfSign", pdf({{"pos", {1, 2, 3}}})},
      {"PdfSign", pdf({{"pos", Json::array()}})},
      {"PdfSign", pdf({{"pos", {1}}})},
      {"PdfSign", pdf({{"pageRange", {1, 2, 3}}})},
      {"PdfSign", pdf({{"pageRange", Json::array()}})},
      {"PdfSign", pdf({{"page", "3"}})},
      {"PdfSign", pdf({{"signRecord", 1}})},
      {"PdfSign", Json{{"pdfFileIn", std::string("a\0b", 3)}}.dump()},
      {"PdfSign", Json{{"pdfUrlDownload", "http://127.0.0.1:1/x"},
                       {"pdfUrlUpload", "http://127.0.0.1:1/y"},
                       {"pdfName", "a\"b.pdf"}}
                      .dump()},
      {"PdfSign", Json{{"pdfUrlDownload", "http://127.0.0.1:1/x"},
                       {"pdfUrlUpload", "http://127.0.0.1:1/y"},
                       {"pdfName", "a\r\nX-Evil: 1"}}
                      .dump()},
      {"OpenUrl", R"({"url":""})"},
      {"WebSign", R"({"session":"s"})"},
      {"ShowUser", R"({"dept":"营业部","num":"1"})"},
      {"GetSignImage", R"({"imageType":"png"})"},
      {"GetSignImage", R"({"size":[300,200]})"},
      {"GetSignImage", R"({"imageType":"png","size":[300]})"},
      {"GetSignImage", R"({"imageType":"png","size":[300,200,1]})"},
      {"GetSignImage", R"({"imageType":"png","size":null})"},
      {"SendData", R"({"data":""})"},
      {"MultiPdfSign", Json{{"filesIn", {in, in}}, {"filesOut", {Path("o1.pdf")}}}.dump()},
      {"MultiPdfSign", Json{{"filesIn", Json::array()}, {"filesOut", Json::array()}}.dump()},
      {"MultiPdfSign", Json{{"filesIn", {in}}}.dump()},
      // An output that is an input would be emptied before the terminal reads it.
      {"MultiPdfSign", Json{{"filesIn", {in}}, {"filesOut", {in}}}.dump()},
      {"MultiPdfSign",
       Json{{"filesIn", {in, other}}, {"filesOut", {other, Path("o2.pdf")}}}.dump()},
      {"UpdateGradeInfo", R"({"obj":1})"},
      {"StartActivity", R"({"name":""})"},
      {"PlaySound", R"({})"},
      {"UploadSound", Json{{"name", "a.wav"}}.dump()},
      {"UploadSound", Json{{"file", in}}.dump()},
      {"ImportCertAndKeyPair", R"({"cryptCert":"ec"})"},
  };
  for (const auto& [method, param] : cases) {
    SCOPED_TRACE(std::string(method) + " " + param);
    EXPECT_EQ(Call(method, param), kParamError);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadFile(in), kDoc);
  EXPECT_EQ(ReadFile(other), "other");
}

TEST_F(Pmr3Methods, PdfSignOverwritesItsInputWithoutAnOutputAndRecordsTheVideo) {
  const std::string in = Path("合同.pdf"), video = Path("screen.mp4");
  WriteFile(in, kDoc);
  WriteFile(video, "old video, longer than nothing");
  Answer(SignedReply(true, true));
  EXPECT_EQ(Call("PdfSign", Json{{"pdfFileIn", in},
                                 {"videoRecord", true},
                                 {"signRecord", true},
                                 {"videoFile", video}}),
            std::string(R"({"ret":0,"signRecord":)") + kRecordsReply + "}");
  EXPECT_EQ(ReadFile(in), kSigned);
  EXPECT_EQ(ReadFile(video), kVideo);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].json["Name"], "合同.pdf");
  EXPECT_EQ(Sent()[0].json["VideoRecord"], 1);
  EXPECT_EQ(Sent()[0].files, std::vector<std::string>{kDoc});
}

// A recording past its bound (by default, and as configured) fails the call before a byte of
// it is taken, and its file does not stay behind.
TEST_F(Pmr3Methods, PdfSignRefusesAVideoPastItsBoundAndLeavesNoFile) {
  const std::string in = Path("in.pdf"), video = Path("screen.mp4");
  WriteFile(in, kDoc);
  Json huge = Json::parse(SignedReply(false, false).json);
  huge["RecordLength"] = 0x7fffffff;
  struct Case {
    const char* name;
    std::optional<std::string> config;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"the default bound", std::nullopt, Reply::Json(huge, {kSigned})},
      {"a configured bound",
       R"({"connect":{"channalType":"hid","maxVideoSize":)" + std::to_string(kVideo.size() - 1) +
           "}}",
       SignedReply(true, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config) Configure(*c.config);
    Answer(c.reply);
    EXPECT_EQ(Call("PdfSign", Json{{"pdfFileIn", in}, {"videoRecord", true}, {"videoFile", video}}),
              Refused(kErrVideoTooLarge));
    EXPECT_FALSE(std::filesystem::exists(video));
    EXPECT_EQ(ReadFile(in), kDoc);
  }
  // The link is whole: the next call is answered.
  Answer(SignedReply(false, false));
  EXPECT_EQ(Call("PdfSign", Json{{"pdfFileIn", in}}), R"({"ret":0,"signRecord":null})");
  EXPECT_EQ(ReadFile(in), kSigned);
}

TEST_F(Pmr3Methods, PdfSignWithAnOutputLeavesTheInputAsItWas) {
  const std::string in = Path("in.pdf"), out = Path("out.pdf");
  WriteFile(in, kDoc);
  WriteFile(out, std::string(20000, 'o'));  // longer than the signed PDF: truncated
  Answer(SignedReply(false, false));
  EXPECT_EQ(Call("PdfSign", Json{{"pdfFileIn", in}, {"pdfFileOut", out}}),
            R"({"ret":0,"signRecord":null})");
  EXPECT_EQ(ReadFile(in), kDoc);
  EXPECT_EQ(ReadFile(out), kSigned);
}

TEST_F(Pmr3Methods, PdfSignFailuresBeforeTheTerminalSendNothing) {
  const std::string in = Path("in.pdf");
  WriteFile(in, kDoc);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Json{{"pdfFileIn", in}, {"videoRecord", true}}.dump(), Refused(kErrNoVideoFile)},
      // The input comes first, then the video file.
      {Json{{"pdfFileIn", Path("missing.pdf")}, {"videoRecord", true}}.dump(),
       Refused("open " + Path("missing.pdf") + ": No such file or directory")},
      {Json{{"pdfUrlDownload", "http://127.0.0.1:1/doc.pdf"}}.dump(), Refused(kErrNoTarget)},
      {Json{{"pdfFileIn", Path("missing.pdf")}, {"pdfFileOut", Path("o.pdf")}}.dump(), ""},
      {Json{{"pdfFileIn", rig.dir}, {"pdfFileOut", Path("o.pdf")}}.dump(), ""},
      // The video file may not be the document.
      {Json{{"pdfFileIn", in}, {"videoRecord", true}, {"videoFile", in}}.dump(), kParamError},
  };
  for (const auto& [param, reply] : cases) {
    SCOPED_TRACE(param);
    auto got = Call("PdfSign", param);
    if (reply.empty()) {
      EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
    } else {
      EXPECT_EQ(got, reply);
    }
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadFile(in), kDoc);
  EXPECT_FALSE(std::filesystem::exists(Path("o.pdf")));
}

TEST_F(Pmr3Methods, PdfSignTerminalFailureLeavesTheInputAndWritesNoOutput) {
  const std::string in = Path("in.pdf");
  WriteFile(in, kDoc);
  Answer(Reply::Json({{"OpCode", 1}, {"Ret", 2}}));
  auto got = Call("PdfSign", Json{{"pdfFileIn", in}, {"pdfFileOut", Path("o.pdf")}});
  EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
  EXPECT_EQ(ReadFile(in), kDoc);
  EXPECT_FALSE(std::filesystem::exists(Path("o.pdf")));
}

TEST_F(Pmr3Methods, PdfSignFromAnAddressToAnAddress) {
  std::vector<testing::httpserver::Request> uploads;
  int uploadStatus = 200;
  testing::httpserver::HttpServer web([&](const testing::httpserver::Request& r) {
    testing::httpserver::Response resp;
    if (r.target == "/doc.pdf") {
      resp.body = kDoc;
    } else if (r.target == "/missing.pdf") {
      resp.status = 404;
      resp.body = "not here";
    } else if (r.target == "/upload") {
      uploads.push_back(r);
      resp.status = uploadStatus;
      resp.body = "stored";
    } else {
      resp.status = 400;
    }
    return resp;
  });
  Answer(SignedReply(false, false));
  const auto before = Entries();
  const Json param = {{"pdfUrlDownload", web.Url() + "/doc.pdf"},
                      {"pdfUrlUpload", web.Url() + "/upload"},
                      {"pdfName", "合 同.pdf"}};
  EXPECT_EQ(Call("PdfSign", param), R"({"ret":0,"signRecord":null})");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].json["Name"], "合 同.pdf");
  EXPECT_EQ(Sent()[0].json["Length"], kDoc.size());
  EXPECT_EQ(Sent()[0].files, std::vector<std::string>{kDoc});
  // No local file was touched.
  EXPECT_EQ(Entries(), before);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  const std::string type = uploads[0].Header("Content-Type");
  EXPECT_EQ(type.rfind("multipart/form-data; charset=utf-8; boundary=", 0), 0u) << type;
  auto parts = testing::support::ParseMultipart(rig.dir, type, uploads[0].body);
  EXPECT_EQ(parts["defects"], 0) << parts;
  ASSERT_EQ(parts["parts"].size(), 1u) << parts;
  EXPECT_EQ(parts["parts"][0]["name"], "file");
  EXPECT_EQ(parts["parts"][0]["filename"], "合 同.pdf");
  EXPECT_EQ(parts["parts"][0]["type"], "application/octet-stream");
  EXPECT_EQ(parts["parts"][0]["hex"], testing::support::Hex(kSigned));
  EXPECT_EQ(parts["boundary"].get<std::string>().size(), 60u);

  uploadStatus = 500;
  EXPECT_EQ(Call("PdfSign", param), Refused(std::string(kErrUpload) + "500"));
  EXPECT_EQ(uploads.size(), 2u);

  // An error page is never signed.
  Json missing = param;
  missing["pdfUrlDownload"] = web.Url() + "/missing.pdf";
  EXPECT_EQ(Call("PdfSign", missing), Refused(std::string(kErrDownload) + "404"));
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(uploads.size(), 2u);
}

TEST_F(Pmr3Methods, PdfSignDownloadPastTheFrameCapIsRefused) {
  testing::httpserver::HttpServer web([](const testing::httpserver::Request&) {
    testing::httpserver::Response resp;
    resp.streamSize = 4096;
    return resp;
  });
  service_.Env().maxMessageSize = 1024;
  auto got = Call("PdfSign",
                  Json{{"pdfUrlDownload", web.Url() + "/big.pdf"}, {"pdfFileOut", Path("o.pdf")}});
  EXPECT_EQ(got, Refused(common::kBodyTooLarge));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("o.pdf")));
}

TEST_F(Pmr3Methods, MultiPdfSignSignsEachInputIntoItsOutput) {
  const std::string a = std::string(3000, 'a'), b = std::string(10, 'b');
  const std::string outA = "signed A " + std::string(4000, 'A'), outB = "signed B";
  WriteFile(Path("a.pdf"), a);
  WriteFile(Path("b.pdf"), b);
  auto entry = [](const std::string& name, const std::string& bytes, int isSign) {
    return Json{{"pdfName", name},
                {"pdfLength", bytes.size()},
                {"isSign", isSign},
                {"pdfMD5", Md5B64(bytes)}};
  };
  Answer(Reply::Json({{"OpCode", 30},
                      {"ErrorCode", 0},
                      {"FileList", {entry("a.pdf", outA, 1), entry("b.pdf", outB, 0)}},
                      {"length", outA.size() + outB.size()}},
                     {outA, outB}));
  EXPECT_EQ(Call("MultiPdfSign", Json{{"filesIn", {Path("a.pdf"), Path("b.pdf")}},
                                      {"filesOut", {Path("oa.pdf"), Path("ob.pdf")}}}),
            R"({"ret":0,"isSign":[1,0]})");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].text,
            R"({"OpCode":30,"FileList":[{"pdfName":"a.pdf","pdfLength":3000,"isSign":0,)"
            R"("pdfMD5":""},{"pdfName":"b.pdf","pdfLength":10,"isSign":0,"pdfMD5":""}],)"
            R"("Length":3010})");
  EXPECT_EQ(Sent()[0].files, (std::vector<std::string>{a, b}));
  EXPECT_EQ(ReadFile(Path("oa.pdf")), outA);
  EXPECT_EQ(ReadFile(Path("ob.pdf")), outB);
}

TEST_F(Pmr3Methods, MultiPdfSignMissingSecondInputFailsAfterTheFirstOutput) {
  WriteFile(Path("a.pdf"), "A");
  WriteFile(Path("oa.pdf"), "previous content");
  auto got = Call("MultiPdfSign", Json{{"filesIn", {Path("a.pdf"), Path("missing.pdf")}},
                                       {"filesOut", {Path("oa.pdf"), Path("ob.pdf")}}});
  EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
  EXPECT_NE(got.find("missing.pdf"), std::string::npos) << got;
  EXPECT_TRUE(std::filesystem::exists(Path("oa.pdf")));
  EXPECT_EQ(std::filesystem::file_size(Path("oa.pdf")), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("ob.pdf")));
  // An empty output name is no file to create.
  EXPECT_EQ(Call("MultiPdfSign", Json{{"filesIn", {Path("a.pdf")}}, {"filesOut", {""}}}),
            Refused("open : No such file or directory"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Pmr3Methods, UploadSoundOfAFileThatIsNotThereSendsNothing) {
  auto got = Call("UploadSound", Json{{"name", "a.wav"}, {"file", Path("none.wav")}});
  EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Pmr3Methods, ShowUserWithBadBase64IsTheDecodersError) {
  auto decoded = common::Base64Decode("abc");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(Call("ShowUser", R"({"name":"n","image":"abc"})"), Refused(decoded.error().What()));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Pmr3Methods, TerminalErrorsAreTheReply) {
  Answer(Reply::Json({{"OpCode", 44}, {"ErrorCode", 7}, {"Message", "终端忙"}}));
  EXPECT_EQ(Call("GetSecret", ""), Refused("终端忙"));
  // Over HID there is no activity to start.
  EXPECT_EQ(Call("StartActivity", R"({"name":"a.b/.Main"})"),
            Refused(pmr3::connect::handler::kErrHidUnsupported));
}

// Over HID the share is refused at once, and the terminal stays free for every other call.
TEST_F(Pmr3Methods, OverHidTheShareIsRefusedAndTheTerminalStaysFree) {
  EXPECT_EQ(Call("StartScreenShare", ""), Refused(pmr3::connect::handler::kErrHidUnsupported));
  auto got = Call("GetDeviceInfo", "");
  EXPECT_EQ(Json::parse(got)["ret"], 0) << got;
  EXPECT_EQ(Call("StopScreenShare", ""), R"({"ret":0})");
  got = Call("GetDeviceInfo", "");
  EXPECT_EQ(Json::parse(got)["ret"], 0) << got;
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Pmr3Methods, WithoutATerminalScreenSharingStillSucceeds) {
  Configure(std::nullopt);
  EXPECT_EQ(Call("StartScreenShare", ""), R"({"ret":0})");
  EXPECT_EQ(Call("StopScreenShare", ""), R"({"ret":0})");
  auto got = Call("GetDeviceInfo", "");
  EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Pmr3Methods, TheSecretIsMaskedInTheFrameLog) {
  Answer(Reply::Json({{"OpCode", 44}, {"Secret", "s3cr3t"}}));
  const std::string reply = Call("GetSecret", "");
  ASSERT_EQ(reply, R"({"ret":0,"secret":"s3cr3t"})");
  std::string line;
  log::AppendMaskCut(line, reply, log::kLogTextLimit);
  EXPECT_EQ(line, R"({"ret":0,"secret":"**********"})");
}

TEST_F(Pmr3Methods, PdfSignArchivesTheSignedDocumentUnderTheInputsName) {
  std::mutex mu;
  std::vector<std::string> docs;
  std::string code = "0";
  testing::httpserver::HttpServer server([&](const testing::httpserver::Request& r) {
    testing::httpserver::Response resp;
    std::lock_guard lk(mu);
    if (r.target.rfind("/interface/uploadDoc", 0) != 0) {
      resp.status = 404;
      return resp;
    }
    docs.push_back(r.body);
    resp.headers = {{"Result-Code", code}};
    return resp;
  });
  Configure(R"({"connect":{"channalType":"hid","server":{"url":")" + server.Url() +
            R"(","enableDocSave":true}}})");
  rig.terminal->SetScript([](const Request& r) {
    if (r.opCode != 22) return SignedReply(false, false);
    return Reply::Json(
        {{"OpCode", 22}, {"ErrorCode", 0}, {"DeviceSn", "SN0042"}, {"CertIdentityId", "CERT-7"}});
  });
  // A detector that has seen the terminal arrive and read its information.
  pmr3::connect::detect::DetectOptions o;
  o.startDelay = 0ms;
  o.retryPause = 0ms;
  auto arrivals = std::make_shared<pmr3::connect::detect::testing::ArrivalsOnDemand>();
  arrivals->Arrive();
  o.handler = [t = terminal_.Get().get()] { return t->Handler(); };
  auto detect = std::make_shared<pmr3::connect::detect::DeviceDetect>(arrivals, o);
  std::promise<void> seen;
  detect->OnDevice(
      [&seen](int, std::shared_ptr<const pmr3::connect::handler::GetDeviceInfoResponse>) {
        seen.set_value();
      });
  Install(detect);
  ASSERT_EQ(seen.get_future().wait_for(20s), std::future_status::ready);
  struct StopDetect {
    pmr3::connect::detect::Terminal& t;
    ~StopDetect() { t.StopDetect(); }
  } stopDetect{*terminal_};

  std::filesystem::create_directories(Path("docs"));
  const std::string in = Path("docs/合同.pdf");
  WriteFile(in, kDoc);
  EXPECT_EQ(Call("PdfSign", Json{{"pdfFileIn", in}, {"pdfName", "页面名.pdf"}}),
            R"({"ret":0,"signRecord":null})");
  EXPECT_EQ(ReadFile(in), kSigned);
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_NE(docs[0].find(kSigned), std::string::npos) << "the signed PDF is not archived";
    EXPECT_NE(docs[0].find("合同.pdf"), std::string::npos);
    EXPECT_EQ(docs[0].find("页面名.pdf"), std::string::npos);
    code = "9";
  }
  // A refused archive is the reply, though the signed PDF is written by then.
  WriteFile(in, kDoc);
  auto got = Call("PdfSign", Json{{"pdfFileIn", in}});
  EXPECT_EQ(Json::parse(got)["ret"], -1) << got;
  EXPECT_EQ(ReadFile(in), kSigned);
}

// An arrival reaches every page of the "/pmr3" service as the event frame with the terminal's
// information in its keys' order, and no page of another service.
TEST_F(Pmr3Methods, AnArrivalReachesEveryTerminalPageAndNoOther) {
  testing::support::LogCapture log;
  auto second = service_.Connect();
  ASSERT_TRUE(second);
  mw::ws::handler::mwapi::testing::MwTestService mwService;
  auto mwPage = mwService.Connect();
  ASSERT_TRUE(mwPage);
  auto arrivals = std::make_shared<pmr3::connect::detect::testing::ArrivalsOnDemand>();
  pmr3::connect::detect::DetectOptions o;
  o.startDelay = 0ms;
  o.retryPause = 0ms;
  o.handler = [t = terminal_.Get().get()] { return t->Handler(); };
  Install(std::make_shared<pmr3::connect::detect::DeviceDetect>(arrivals, o));
  struct StopDetect {
    pmr3::connect::detect::Terminal& t;
    ~StopDetect() { t.StopDetect(); }
  } stopDetect{*terminal_};
  Answer(Reply::Json({{"OpCode", 22},
                      {"ErrorCode", 0},
                      {"DeviceSn", "SN9"},
                      {"DeviceIp", "10.0.0.7"},
                      {"CertIdentityId", "CID-1"}}));
  WaitDeviceInsertEvent(*terminal_);
  arrivals->Arrive();
  const std::string data =
      R"({"OpCode":22,"Message":"","ErrorCode":0,"msg":"","DeviceIp":"10.0.0.7","DeviceMac":"",)"
      R"("DeviceSn":"SN9","CertStartTime":"","CertEndTime":"","CertInfo":"","DeviceName":"",)"
      R"("DeviceVersion":"","CertIdentityId":"CID-1"})";
  for (auto* page : {page_.get(), second.get()}) {
    auto ev = page->NextEvent(20s);
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->name, "deviceInsert");
    EXPECT_EQ(ev->data, data);
  }
  EXPECT_TRUE(mwPage->NoEventWithin(300ms));
  EXPECT_TRUE(log.WaitFor("[EVENT] PMRDevice Insert"));
}

// The person is told of an arrival only while "deviceInsert" is enabled, by the terminal's
// name or, when it has none, its certificate identity.
TEST_F(Pmr3Methods, AnArrivalIsNoticedOnlyWithItsItemEnabled) {
  namespace notification = common::notification;
  auto dialog = std::make_shared<notification::native::testing::WindowRecorder>();
  dialog->SetAutoClose(true);
  common::ui::SetCurrentDialog(dialog);
  notification::native::StartNotificationNative(
      std::make_shared<notification::native::testing::FakeTimers>());
  auto notifications = std::make_shared<ws::notify::Notifications>();
  ws::notify::InstallNotifications(notifications);
  struct Undo {
    std::shared_ptr<ws::notify::Notifications> n;
    ~Undo() {
      n->Stop();
      ws::notify::InstallNotifications(nullptr);
      notification::native::StopNotificationNative();
      common::ui::SetCurrentDialog(nullptr);
    }
  } undo{notifications};
  auto shown = [&] {
    std::vector<notification::native::testing::Window> last;
    return ws::notify::testing::TakeShown(*dialog, last);
  };
  config::WsConfig cfg;
  config::NotifyItem item;
  item.name = "deviceInsert";
  item.enable = true;
  cfg.notify = config::NotifyConfig{true, {item}};
  notifications->Init(cfg, 1h);

  pmr3::connect::handler::GetDeviceInfoResponse named;
  named.DeviceName = "PMR-300";
  named.DeviceSn = "SN1";
  named.CertIdentityId = "CID-1";
  auto nameless = named;
  nameless.DeviceName.clear();
  OnDeviceInsert(*terminal_, 4, named);
  OnDeviceInsert(*terminal_, 4, nameless);
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"PMR设备已连接|PMR设备已连接，设备：PMR-300，序列号：SN1",
                                      "PMR设备已连接|PMR设备已连接，设备：CID-1，序列号：SN1"}));

  cfg.notify->notifies[0].enable = false;
  notifications->Init(cfg, 1h);
  OnDeviceInsert(*terminal_, 4, named);
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

// With the reverse offered, the arrival of kinds 1 and 2 sets the terminal's clock, of the
// others adds the reverse, as the fake adb's log shows.
TEST_F(Pmr3Methods, AnArrivalSetsTheClockOrTheReverseByKind) {
  pmr3::config::ServiceConfig offer;
  offer.reverse = pmr3::config::ReverseConfig{true, 0, 0};
  terminal_->SetService(std::make_shared<const pmr3::service::core::Pmr3Service>(offer));
  pmr3::connect::handler::GetDeviceInfoResponse info;
  info.DeviceSn = "SN1";
  auto commands = [&] {
    std::vector<std::string> out;
    for (const auto& line : rig.AdbLog()) out.push_back(line.substr(0, line.find('\t')));
    return out;
  };
  auto ran = [&](const std::string& prefix) {
    auto cmds = commands();
    return std::count_if(cmds.begin(), cmds.end(),
                         [&](const auto& c) { return c.rfind(prefix, 0) == 0; });
  };
  for (int id : {1, 2}) OnDeviceInsert(*terminal_, id, info);
  // The clock is set by a child that the action does not wait for.
  EXPECT_TRUE(mw::testing::support::Eventually([&] { return ran("shell date -s ") == 2; }))
      << ::testing::PrintToString(commands());
  EXPECT_EQ(ran("reverse"), 0);
  OnDeviceInsert(*terminal_, 4, info);
  // So is the adding of the reverse, after the look at the ones there.
  EXPECT_TRUE(mw::testing::support::Eventually([&] {
    return ran("reverse tcp:19211 tcp:19221") == 1;
  })) << ::testing::PrintToString(commands());
  EXPECT_EQ(ran("reverse --list"), 1);
  EXPECT_EQ(ran("shell date -s "), 2);
}

}  // namespace
}  // namespace mw::ws::handler::pmr3api
