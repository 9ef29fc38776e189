// The terminal's commands through a real ConnectHandler against the fake terminal: what each
// puts on the wire, where it goes, and how its reply is judged.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "mwservice/pmr3/connect/channal/adb/channal_adb.h"
#include "mwservice/pmr3/connect/channal/channal_test_support.h"
#include "mwservice/pmr3/connect/channal/hid/hid_connector.h"
#include "mwservice/pmr3/connect/handler/commands.h"
#include "mwservice/pmr3/connect/handler/connect_handler.h"
#include "testing/support/eventually.h"

// A namespace of its own: the unity build puts this file beside manager_test.cpp.
namespace mw::pmr3::connect::handler::commands_test {
namespace {

using channal::testing::LinkRig;
using channal::testing::Pattern;
using mw::testing::pmr3terminal::Md5B64;
using mw::testing::pmr3terminal::Md5Hex;
using mw::testing::pmr3terminal::Reply;
using mw::testing::pmr3terminal::Request;
using mw::testing::pmr3terminal::Terminal;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kRemoteBase = 20000;
constexpr const char* kBroken = "坏了";

bool Bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A local port base whose five channel ports are free at the time of asking.
int FreeRegion() {
  for (int i = 0; i < 200; ++i) {
    int base = channal::testing::FreePort();
    if (base <= 0 || base + 4 > 65535) continue;
    bool ok = true;
    for (int k = 1; k <= 4 && ok; ++k) ok = Bindable(base + k);
    if (ok) return base;
  }
  ADD_FAILURE() << "no five free ports in a row";
  return 0;
}

std::unique_ptr<ChannalManager> MakeManager(const std::string& type, int base,
                                            channal::hid::HidConnector& connector) {
  config::PmrConfig cfg;
  cfg.connect.emplace();
  cfg.connect->channalType = type;
  if (type == "adb") cfg.connect->adbChannal = config::AdbChannalConfig{base, kRemoteBase};
  auto m = std::make_unique<ChannalManager>(std::move(cfg), connector, nullptr);
  // The first dial may come before the asynchronous forward is in place.
  m->retryPause = 10ms;
  m->maxAdbRetryTimes = 1000;
  return m;
}

std::shared_ptr<channal::BufferSink> Sink() { return std::make_shared<channal::BufferSink>(); }
SourcePtr Src(std::string bytes) {
  return std::make_shared<channal::BufferSource>(std::move(bytes));
}
// Size and the start of the MD5: short enough to read in a failure.
std::string Sum(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + Md5Hex(bytes).substr(0, 8);
}

// The text of a failure; a success reads as none a command gives.
std::string Failure(const Status& st) { return st ? "<success>" : st.error().What(); }

using Md5Fn = std::string (*)(std::string_view);

Json PdfEntry(const std::string& name, const std::string& bytes, const std::string& md5) {
  return {{"pdfName", name}, {"pdfLength", bytes.size()}, {"isSign", 1}, {"pdfMD5", md5}};
}

// The handler over one transport, the fake terminal behind it.
struct CommandRig {
  explicit CommandRig(const std::string& type)
      : adb(type == "adb"),
        env("WYQHID_SOCKET", rig.terminal->HidSocket()),
        h(MakeManager(type, adb ? FreeRegion() : 0, connector)) {}

  Terminal& Term() { return *rig.terminal; }
  Md5Fn Md5() const { return adb ? Md5Hex : Md5B64; }
  void Answer(Reply reply) {
    Term().SetScript([reply](const Request&) { return reply; });
  }
  // A plain exchange: the channel still serves after what came before.
  void ExpectNextServed() {
    Answer(Reply::Json({{"OpCode", 22}, {"DeviceSn", "SN-next"}}));
    GetDeviceInfoRequest q;
    GetDeviceInfoResponse p;
    auto st = h.GetDeviceInfo(q, p);
    EXPECT_TRUE(st) << st.error();
    EXPECT_EQ(p.DeviceSn, "SN-next");
  }

  const bool adb;
  LinkRig rig;
  mw::testing::support::ScopedEnv env;
  channal::hid::vx::HidVxLibrary lib;
  channal::hid::HidConnector connector{lib, WYQHID_SOCKET_LIB};
  ConnectHandler h;  // last: ended before the connector it uses
};

// got: what the call made of the reply.
using Call = std::function<Status(ConnectHandler&, std::string& got)>;

struct CommandCase {
  std::string name;
  Call call;
  std::string request;                  // the JSON exactly as the terminal reads it
  std::vector<std::string> files = {};  // the files after it
  int port = 0;                         // the terminal's port: the channel's offset on 20000
  Reply reply = {};
  std::string decoded = {};
  // The outcome of {"ErrorCode":7,"Message":"坏了"}; none: success.
  std::optional<std::string> underError = std::nullopt;
  bool hid = false;
  bool replied = true;  // false: the command reads no reply
};

std::vector<CommandCase> Cases(Md5Fn md5) {
  const int kMainPort = kRemoteBase, kOtherPort = kRemoteBase + 3, kGradePort = kRemoteBase + 4;
  const std::string doc = Pattern(3000, 1), signedDoc = Pattern(5000, 2), video = Pattern(700, 3);
  const std::string record =
      R"([{"CompPic":"c","FPPic":"f","signPic":"s","signTime":1700000000123}])";
  const std::string image = Pattern(2500, 4), photo = Pattern(900, 5), screen = Pattern(1100, 6);
  const std::string sound = Pattern(1500, 7), apk = Pattern(70000, 8), pic = Pattern(1300, 9);
  const std::string pdfA = Pattern(3000, 10), pdfB = "0123456789";
  const std::string outA = Pattern(4000, 11), outB = Pattern(20, 12);

  std::vector<CommandCase> cases;
  cases.push_back({
      .name = "PdfSign",
      .call =
          [doc](ConnectHandler& h, std::string& got) {
            PdfSignRequest q;
            q.Name = "合同.pdf";
            q.Length = 3000;
            q.SignType = 1;
            q.FPTimes = 2;
            q.SignFlag = 3;
            q.SignRecord = 1;
            q.VideoRecord = 1;
            q.PdfReader = Src(doc);
            PdfSignResponse p;
            auto pdf = Sink(), vid = Sink(), rec = Sink();
            p.PdfWriter = pdf;
            p.VideoRecordWriter = vid;
            p.SignRecordWriter = rec;
            auto st = h.PdfSign(q, p);
            auto records = ParseSignRecordData(rec->Data());
            got = Sum(pdf->Data()) + " " + Sum(vid->Data()) + " " +
                  (records && records->size() == 1
                       ? (*records)[0].signPic + "@" + std::to_string((*records)[0].signTime)
                       : "no record");
            return st;
          },
      .request = R"({"OpCode":1,"Name":"合同.pdf","Length":3000,"SignType":1,"FPTimes":2,)"
                 R"("SignFlag":3,"SignRecord":1,"VideoRecord":1})",
      .files = {doc},
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 1},
                            {"Ret", 0},
                            {"MD5", md5(signedDoc)},
                            {"length", signedDoc.size()},
                            {"RecordLength", video.size()},
                            {"SignRecordLength", record.size()}},
                           {signedDoc, video, record}),
      .decoded = Sum(signedDoc) + " " + Sum(video) + " s@1700000000123",
      .underError = kErrPdfSignLength,
      .hid = true,
  });
  cases.push_back({
      .name = "PdfSign at positions",
      .call =
          [doc](ConnectHandler& h, std::string& got) {
            PdfSignRequest q;
            q.Name = "a.pdf";
            q.Length = 3000;
            q.SignPosX = 100.1f;
            q.SignPosY = 200.7f;
            q.PageNumBegin = 1;
            q.PageNumEnd = 5;
            q.PageNum = 2;
            q.SignLocals = *json::Marshal(std::vector<PdfSignPosItem>{{10.3f, 20.6f, 1}});
            q.signSize = *json::Marshal(PdfSignSize{300.5f, 200});
            q.PdfReader = Src(doc);
            PdfSignResponse p;
            auto pdf = Sink();
            p.PdfWriter = pdf;
            auto st = h.PdfSign(q, p);
            got = Sum(pdf->Data());
            return st;
          },
      .request = R"({"OpCode":1,"Name":"a.pdf","Length":3000,"SignType":0,"FPTimes":0,)"
                 R"("SignFlag":0,"SignRecord":0,"VideoRecord":0,"SignPosX":100.1,)"
                 R"("SignPosY":200.7,"PageNumBegin":1,"PageNumEnd":5,"PageNum":2,)"
                 R"("SignLocals":"[{\"SignPosX\":10.3,\"SignPosY\":20.6,\"PageNum\":1}]",)"
                 R"("signSize":"{\"padWidth\":300.5,\"padHeight\":200}"})",
      .files = {doc},
      .port = kMainPort,
      .reply = Reply::Json(
          {{"OpCode", 1}, {"Ret", 0}, {"MD5", md5(signedDoc)}, {"length", signedDoc.size()}},
          {signedDoc}),
      .decoded = Sum(signedDoc),
      .underError = kErrPdfSignLength,
      .hid = true,
  });
  cases.push_back({
      .name = "WebSign",
      .call =
          [](ConnectHandler& h, std::string& got) {
            WebSignRequest q;
            q.URL = "https://h.example/s?a=1&b=<2>";
            q.Sessions = "sess";
            q.SignType = 2;
            q.FPTimes = 1;
            WebSignResponse p;
            auto st = h.WebSign(q, p);
            got = std::to_string(p.Flag) + " " + p.Message;
            return st;
          },
      .request = R"({"OpCode":8,"URL":"https://h.example/s?a=1\u0026b=\u003c2\u003e",)"
                 R"("Sessions":"sess","SignType":2,"FPTimes":1})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 8}, {"Flag", 1}, {"Message", "已签"}}),
      .decoded = "1 已签",
      .underError = kBroken,
  });
  cases.push_back({
      .name = "GetSignImage",
      .call =
          [](ConnectHandler& h, std::string& got) {
            GetSignImageRequest q;
            q.ImageType = "png";
            q.Px = 320;
            q.Py = 240;
            GetSignImageResponse p;
            auto img = Sink();
            p.SignImageWriter = img;
            auto st = h.GetSignImage(q, p);
            got = Sum(img->Data()) + " " + p.MD5;
            return st;
          },
      .request = R"({"OpCode":9,"ImageType":"png","Px":320,"Py":240})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 9}, {"Length", image.size()}, {"MD5", md5(image)}}, {image}),
      .decoded = Sum(image) + " " + md5(image),
      .hid = true,
  });
  cases.push_back({
      .name = "ReadIDCard",
      .call =
          [](ConnectHandler& h, std::string& got) {
            ReadIDCardRequest q;
            ReadIDCardResponse p;
            auto img = Sink();
            p.IdCardImageWriter = img;
            auto st = h.ReadIDCard(q, p);
            got = p.Name + p.Sex + p.Nation + " " + p.Birth + " " + p.Address + " " + p.Number +
                  " " + p.Depart + " " + p.ValidityTime + " " + Sum(img->Data());
            return st;
          },
      .request = R"({"OpCode":12})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 12},
                            {"ErrorCode", 0},
                            {"Length", photo.size()},
                            {"Name", "张三"},
                            {"Sex", "男"},
                            {"Nation", "汉"},
                            {"Birth", "19900101"},
                            {"Address", "某路1号"},
                            {"Number", "110101"},
                            {"Depart", "某分局"},
                            {"ValidityTime", "2020-2040"}},
                           {photo}),
      .decoded = "张三男汉 19900101 某路1号 110101 某分局 2020-2040 " + Sum(photo),
      .underError = kBroken,
  });
  cases.push_back({
      .name = "RecordSound",
      .call =
          [](ConnectHandler& h, std::string& got) {
            RecordSoundRequest q;
            RecordSoundResponse p;
            auto s = Sink();
            p.SoundWriter = s;
            auto st = h.RecordSound(q, p);
            got = Sum(s->Data());
            return st;
          },
      .request = R"({"OpCode":14})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 14}, {"Length", sound.size()}}, {sound}),
      .decoded = Sum(sound),
      .underError = kBroken,
  });
  cases.push_back({
      .name = "TakePicture",
      .call =
          [](ConnectHandler& h, std::string& got) {
            TakePictureRequest q;
            TakePictureResponse p;
            auto s = Sink();
            p.ImageWriter = s;
            auto st = h.TakePicture(q, p);
            got = Sum(s->Data());
            return st;
          },
      .request = R"({"OpCode":16})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 16}, {"Length", pic.size()}}, {pic}),
      .decoded = Sum(pic),
      .underError = kBroken,
  });
  cases.push_back({
      .name = "CompareManAndIDCard",
      .call =
          [](ConnectHandler& h, std::string& got) {
            CompareManAndIDCardRequest q;
            CompareManAndIDCardResponse p;
            auto card = Sink(), scr = Sink();
            p.IdCardImageWriter = card;
            p.ScreenImageWriter = scr;
            auto st = h.CompareManAndIDCard(q, p);
            got = p.Name + " " + std::to_string(p.Score) + " " + Sum(card->Data()) + " " +
                  Sum(scr->Data());
            return st;
          },
      .request = R"({"OpCode":18})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 18},
                            {"Length", photo.size()},
                            {"ScreenImgLength", screen.size()},
                            {"Name", "李四"},
                            {"Score", 87}},
                           {photo, screen}),
      .decoded = "李四 87 " + Sum(photo) + " " + Sum(screen),
      .underError = kBroken,
  });
  auto deviceInfo = [](bool withParam) -> Call {
    return [withParam](ConnectHandler& h, std::string& got) {
      GetDeviceInfoRequest q;
      GetDeviceInfoResponse p;
      channal::ChannalParam param{1, true};
      auto st = withParam ? h.GetDeviceInfoWithParam(q, p, param) : h.GetDeviceInfo(q, p);
      got = p.DeviceSn + " " + p.DeviceVersion + " " + p.CertIdentityId;
      return st;
    };
  };
  for (bool withParam : {false, true}) {
    cases.push_back({
        .name = withParam ? "GetDeviceInfoWithParam" : "GetDeviceInfo",
        .call = deviceInfo(withParam),
        .request = R"({"OpCode":22})",
        .port = kMainPort,
        .reply = Reply::Json({{"OpCode", 22},
                              {"DeviceSn", "SN1"},
                              {"DeviceVersion", "2.0"},
                              {"CertIdentityId", "ID9"}}),
        .decoded = "SN1 2.0 ID9",
    });
  }
  cases.push_back({
      .name = "SendApk",
      .call =
          [apk](ConnectHandler& h, std::string&) {
            SendApkRequest q;
            q.Length = static_cast<int32_t>(apk.size());
            q.ApkReader = Src(apk);
            return h.SendApk(q);
          },
      .request = R"({"OpCode":24,"Length":70000,"ApkReader":{}})",
      .files = {apk},
      .port = kMainPort,
      .reply = Reply::Nothing(),
      .replied = false,
  });
  cases.push_back({
      .name = "CertUpdate",
      .call =
          [](ConnectHandler& h, std::string&) {
            CertUpdateRequest q;
            q.CertInfo = "MIIB";
            return h.CertUpdate(q);
          },
      .request = R"({"OpCode":26,"CertInfo":"MIIB"})",
      .port = kMainPort,
      .reply = Reply::Nothing(),
      .replied = false,
  });
  cases.push_back({
      .name = "SendData",
      .call =
          [](ConnectHandler& h, std::string&) {
            SendDataRequest q;
            q.Msg = "<hello>";
            SendDataResponse p;
            return h.SendData(q, p);
          },
      .request = R"({"OpCode":28,"Msg":"\u003chello\u003e"})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 28}, {"ErrorCode", 0}}),
      .underError = kBroken,
  });
  cases.push_back({
      .name = "MultiPdfSign",
      .call =
          [pdfA, pdfB](ConnectHandler& h, std::string& got) {
            MultiPdfSignRequest q;
            q.FileList = {{"a.pdf", 3000, 0, "m1"}, {"b.pdf", 10, 1, "m2"}};
            q.Length = 3010;
            q.PdfReaders = {Src(pdfA), Src(pdfB)};
            MultiPdfSignResponse p;
            auto a = Sink(), b = Sink();
            p.PdfWriters = {a, b};
            auto st = h.MultiPdfSign(q, p);
            got = Sum(a->Data()) + " " + Sum(b->Data()) + " " + std::to_string(p.length);
            return st;
          },
      .request = R"({"OpCode":30,"FileList":[{"pdfName":"a.pdf","pdfLength":3000,"isSign":0,)"
                 R"("pdfMD5":"m1"},{"pdfName":"b.pdf","pdfLength":10,"isSign":1,)"
                 R"("pdfMD5":"m2"}],"Length":3010})",
      .files = {pdfA, pdfB},
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 30},
                            {"ErrorCode", 0},
                            {"FileList", Json::array({PdfEntry("a.pdf", outA, md5(outA)),
                                                      PdfEntry("b.pdf", outB, md5(outB))})},
                            {"length", outA.size() + outB.size()}},
                           {outA, outB}),
      .decoded = Sum(outA) + " " + Sum(outB) + " 4020",
      .underError = kBroken,
      .hid = true,
  });
  cases.push_back({
      .name = "GetGrade",
      .call =
          [](ConnectHandler& h, std::string& got) {
            GetGradeRequest q;
            q.obj = "柜员";
            q.name = "王五";
            q.id = "007";
            q.size = 4;
            q.PicReader = Src("PICT");
            GetGradeResponse p;
            auto st = h.GetGrade(q, p);
            got = p.Data.evalDetail + " " + p.Data.satisfaction + " " + p.Data.writingEvaluation;
            return st;
          },
      .request = R"({"OpCode":32,"obj":"柜员","name":"王五","id":"007","size":4})",
      .files = {"PICT"},
      .port = kGradePort,
      .reply = Reply::Json({{"OpCode", 32},
                            {"evalDetail", "很满意"},
                            {"satisfaction", "5"},
                            {"writingEvaluation", "工整"}}),
      .decoded = "很满意 5 工整",
  });
  cases.push_back({
      .name = "UpdateGradeInfo",
      .call =
          [](ConnectHandler& h, std::string&) {
            UpdateGradeInfoRequest q;
            q.obj = "柜员";
            UpdateGradeInfoResponse p;
            return h.UpdateGradeInfo(q, p);
          },
      .request = R"({"OpCode":34,"obj":"柜员"})",
      .port = kGradePort,
      .reply = Reply::Json({{"OpCode", 34}}),
  });
  cases.push_back({
      .name = "GetSecret",
      .call =
          [](ConnectHandler& h, std::string& got) {
            GetSecretRequest q;
            GetSecretResponse p;
            auto st = h.GetSecret(q, p);
            got = p.Secret;
            return st;
          },
      .request = R"({"OpCode":44})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 44}, {"Secret", "s3cr3t"}}),
      .decoded = "s3cr3t",
      .underError = kBroken,
  });
  cases.push_back({
      .name = "OpenUrl",
      .call =
          [](ConnectHandler& h, std::string&) {
            OpenUrlRequest q;
            q.URL = "https://x.example/";
            OpenUrlResponse p;
            return h.OpenUrl(q, p);
          },
      .request = R"({"OpCode":52,"URL":"https://x.example/"})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 52}}),
  });
  for (std::string img : {std::string("IMGDAT"), std::string()}) {
    cases.push_back({
        .name = img.empty() ? "ShowUser without an image" : "ShowUser",
        .call =
            [img](ConnectHandler& h, std::string&) {
              ShowUserRequest q;
              q.Dept = "营业部";
              q.Num = "A12";
              q.Name = "赵六";
              q.Length = static_cast<int32_t>(img.size());
              q.Image = img;
              ShowUserResponse p;
              return h.ShowUser(q, p);
            },
        .request = R"({"OpCode":102,"Dept":"营业部","Num":"A12","Name":"赵六","Length":)" +
                   std::to_string(img.size()) + "}",
        .files = {img},
        .port = kMainPort,
        .reply = Reply::Json({{"OpCode", 102}}),
    });
  }
  cases.push_back({
      .name = "UploadSound",
      .call =
          [sound](ConnectHandler& h, std::string&) {
            UploadSoundRequest q;
            q.Name = "a.wav";
            q.Length = static_cast<int32_t>(sound.size());
            q.SoundReader = Src(sound);
            UploadSoundResponse p;
            return h.UploadSound(q, p);
          },
      .request = R"({"OpCode":201,"Name":"a.wav","Length":1500})",
      .files = {sound},
      .port = kOtherPort,
      .reply = Reply::Json({{"OpCode", 201}, {"ErrorCode", 0}}),
      .underError = "",
  });
  cases.push_back({
      .name = "PlaySound",
      .call =
          [](ConnectHandler& h, std::string&) {
            PlaySoundRequest q;
            q.Name = "a.wav";
            PlaySoundResponse p;
            return h.PlaySound(q, p);
          },
      .request = R"({"OpCode":203,"Name":"a.wav"})",
      .port = kOtherPort,
      .reply = Reply::Json({{"OpCode", 203}, {"ErrorCode", 0}}),
      .underError = "",
  });
  cases.push_back({
      .name = "GenKeyPair",
      .call =
          [](ConnectHandler& h, std::string& got) {
            GenKeyPairRequest q;
            GenKeyPairResponse p;
            auto st = h.GenKeyPair(q, p);
            got = p.PubKey;
            return st;
          },
      .request = R"({"OpCode":211})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 211}, {"PubKey", "BASE64PUB"}}),
      .decoded = "BASE64PUB",
      .underError = kBroken,
  });
  cases.push_back({
      .name = "ImportCertAndKeyPair",
      .call =
          [](ConnectHandler& h, std::string&) {
            ImportCertAndKeyPairRequest q;
            q.signCert = "sc";
            q.encryptCert = "ec";
            q.keys = "k";
            ImportCertAndKeyPairResponse p;
            return h.ImportCertAndKeyPair(q, p);
          },
      .request = R"({"OpCode":213,"signCert":"sc","encryptCert":"ec","keys":"k"})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 213}}),
      .underError = kBroken,
  });
  cases.push_back({
      .name = "CheckCert",
      .call =
          [](ConnectHandler& h, std::string&) {
            CheckCertRequest q;
            CheckCertResponse p;
            return h.CheckCert(q, p);
          },
      .request = R"({"OpCode":215})",
      .port = kMainPort,
      .reply = Reply::Json({{"OpCode", 215}}),
      .underError = kBroken,
  });
  return cases;
}

class Commands : public ::testing::TestWithParam<std::string> {
 protected:
  CommandRig r{GetParam()};
};

class AdbCommands : public ::testing::Test {
 protected:
  CommandRig r{"adb"};
};

TEST_P(Commands, EachGoesOutAsTheTerminalReadsItAndDecodesItsReply) {
  for (auto& c : Cases(r.Md5())) {
    if (!r.adb && !c.hid) continue;
    SCOPED_TRACE(c.name);
    r.Answer(c.reply);
    const size_t before = r.Term().Requests().size();
    std::string got;
    auto st = c.call(r.h, got);
    EXPECT_TRUE(st) << st.error();
    // A write alone returns before the terminal has it all.
    if (!c.replied) {
      EXPECT_TRUE(r.Term().WaitForRequests(before + 1));
    }
    auto reqs = r.Term().Requests();
    if (reqs.size() != before + 1) {
      ADD_FAILURE() << "requests: " << reqs.size() - before;
      continue;
    }
    const auto& q = reqs.back();
    EXPECT_EQ(q.text, c.request);
    EXPECT_EQ(q.opCode, Json::parse(c.request)["OpCode"].get<int>());
    EXPECT_EQ(q.files, c.files);
    if (r.adb) {
      EXPECT_EQ(q.port, c.port);
    }
    EXPECT_EQ(got, c.decoded);
  }
  EXPECT_EQ(r.Term().Errors(), std::vector<std::string>{});
}

TEST_F(AdbCommands, WhichRepliesTheTerminalsErrorFieldsRefuse) {
  r.Term().SetScript([](const Request& q) {
    return Reply::Json({{"OpCode", q.opCode}, {"ErrorCode", 7}, {"Message", kBroken}});
  });
  for (auto& c : Cases(Md5Hex)) {
    SCOPED_TRACE(c.name);
    const size_t before = r.Term().Requests().size();
    std::string got;
    auto st = c.call(r.h, got);
    if (c.underError) {
      EXPECT_EQ(Failure(st), *c.underError);
    } else {
      EXPECT_TRUE(st) << st.error();
    }
    EXPECT_TRUE(r.Term().WaitForRequests(before + 1));
  }
}

// Replies of a checked command and of unjudged ones, as texts (keys in other letter case).
TEST_F(AdbCommands, TerminalErrorFields) {
  auto genKeyPair = [](ConnectHandler& h, std::string& got) {
    GenKeyPairRequest q;
    GenKeyPairResponse p;
    auto st = h.GenKeyPair(q, p);
    got = p.PubKey;
    return st;
  };
  auto deviceInfo = [](ConnectHandler& h, std::string& got) {
    GetDeviceInfoRequest q;
    GetDeviceInfoResponse p;
    auto st = h.GetDeviceInfo(q, p);
    got = p.DeviceSn;
    return st;
  };
  auto grade = [](ConnectHandler& h, std::string& got) {
    GetGradeRequest q;
    q.PicReader = Src("");
    GetGradeResponse p;
    auto st = h.GetGrade(q, p);
    got = p.Data.evalDetail;
    return st;
  };
  struct Case {
    const char* name;
    Call call;
    std::string reply;
    std::string error;  // empty: success
    std::string decoded;
  };
  std::vector<Case> cases = {
      {"Message only", genKeyPair, R"({"ErrorCode":7,"Message":"设备忙"})", "设备忙", ""},
      {"both empty", genKeyPair, R"({"ErrorCode":7,"Message":"","msg":""})",
       "PMR返回错误，错误号为:7", ""},
      {"neither", genKeyPair, R"({"ErrorCode":-2})", "PMR返回错误，错误号为:-2", ""},
      {"msg first", genKeyPair, R"({"ErrorCode":7,"Message":"M","msg":"m"})", "m", ""},
      {"upper-case keys", genKeyPair, R"({"ERRORCODE":7,"MSG":"大写"})", "大写", ""},
      {"0 with msg", genKeyPair, R"({"ErrorCode":0,"msg":"提示","PubKey":"P"})", "", "P"},
      {"no code", genKeyPair, R"({"Message":"M","PubKey":"P"})", "", "P"},
      {"device info not judged", deviceInfo, R"({"ErrorCode":9,"Message":"M","DeviceSn":"SN"})", "",
       "SN"},
      {"grade not judged", grade, R"({"ErrorCode":1,"msg":"m","evalDetail":"好"})", "", "好"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.Answer(Reply::Text(c.reply));
    std::string got;
    auto st = c.call(r.h, got);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
      EXPECT_EQ(got, c.decoded);
    } else {
      EXPECT_EQ(Failure(st), c.error);
    }
  }

  // A refused reply's files are not read.
  r.Answer(Reply::Json({{"OpCode", 18}, {"ErrorCode", 7}, {"Length", 4}}, {"abcd"}));
  CompareManAndIDCardRequest q;
  CompareManAndIDCardResponse p;
  auto card = Sink();
  p.IdCardImageWriter = card;
  auto st = r.h.CompareManAndIDCard(q, p);
  EXPECT_EQ(Failure(st), "PMR返回错误，错误号为:7");
  EXPECT_EQ(card->Data(), "");
}

TEST_F(AdbCommands, SoundCommandsFailWithMsgAloneOnAnErrorCode) {
  auto upload = [](ConnectHandler& h) {
    UploadSoundRequest q;
    q.Length = 3;
    q.SoundReader = Src("wav");
    UploadSoundResponse p;
    return h.UploadSound(q, p);
  };
  auto play = [](ConnectHandler& h) {
    PlaySoundRequest q;
    PlaySoundResponse p;
    return h.PlaySound(q, p);
  };
  struct Case {
    std::string reply;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {R"({"ErrorCode":5})", ""},
      {R"({"ErrorCode":5,"msg":"播放失败"})", "播放失败"},
      {R"({"ErrorCode":5,"Message":"M"})", ""},
      {R"({"ErrorCode":0,"msg":"m","Message":"M"})", std::nullopt},
  };
  for (auto& c : cases) {
    for (auto* call : {+upload, +play}) {
      SCOPED_TRACE(c.reply);
      r.Answer(Reply::Text(c.reply));
      auto st = call(r.h);
      if (c.error) {
        EXPECT_EQ(Failure(st), *c.error);
      } else {
        EXPECT_TRUE(st) << st.error();
      }
    }
  }
}

TEST_F(AdbCommands, WebSignSucceedsOnFlagOneOnly) {
  struct Case {
    std::string reply;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"Message":"用户未签"})", "用户未签"},
      {R"({"Flag":0})", ""},
      {R"({"Flag":2,"Message":"x","msg":"m"})", "x"},
      {R"({"FLAG":1})", std::nullopt},
      {R"({"Flag":1,"ErrorCode":7,"Message":"x"})", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply);
    r.Answer(Reply::Text(c.reply));
    WebSignRequest q;
    WebSignResponse p;
    auto st = r.h.WebSign(q, p);
    if (c.error) {
      EXPECT_EQ(Failure(st), *c.error);
    } else {
      EXPECT_TRUE(st) << st.error();
    }
  }
}

TEST_P(Commands, PdfSignOutcomes) {
  const std::string doc = Pattern(100, 21), rec = Pattern(20, 22), video = Pattern(30, 23);
  const std::string md5 = r.Md5()(doc);
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: success
    std::string pdf = {}, video = {}, rec = {};
  };
  auto ok = [&](const char* key) {
    return Reply::Text(R"({"Ret":0,"MD5":")" + md5 + R"(",")" + key +
                           R"(":100,"RecordLength":0,"SignRecordLength":20})",
                       {doc, rec});
  };
  std::vector<Case> cases = {
      {"cancelled", Reply::Json({{"Ret", 0}, {"length", -1}}, {"abcd"}), kErrPdfSignCancelled},
      {"length 0", Reply::Json({{"Ret", 0}, {"length", 0}}), kErrPdfSignLength},
      {"length -5", Reply::Json({{"Ret", 0}, {"length", -5}}, {"abcd"}), kErrPdfSignLength},
      {"Ret 3", Reply::Json({{"Ret", 3}, {"length", 100}, {"MD5", md5}}, {doc}),
       "签字板返回错误，错误码为:3"},
      {"Ret 3 with Message", Reply::Json({{"Ret", 3}, {"Message", "笔没电"}}), "笔没电"},
      {"Ret before cancel", Reply::Json({{"Ret", 3}, {"length", -1}}),
       "签字板返回错误，错误码为:3"},
      {"document and record", ok("length"), "", doc, "", rec},
      {"key Length", ok("Length"), "", doc, "", rec},
      {"key LENGTH", ok("LENGTH"), "", doc, "", rec},
      {"all three",
       Reply::Json({{"Ret", 0},
                    {"MD5", md5},
                    {"length", 100},
                    {"RecordLength", 30},
                    {"SignRecordLength", 20}},
                   {doc, video, rec}),
       "", doc, video, rec},
      {"wrong MD5", Reply::Json({{"Ret", 0}, {"MD5", r.Md5()("other")}, {"length", 100}}, {doc}),
       channal::kErrMd5, doc},
      {"terminal error fields ignored",
       Reply::Json({{"Ret", 0}, {"ErrorCode", 7}, {"MD5", md5}, {"length", 100}}, {doc}), "", doc},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.Answer(c.reply);
    PdfSignRequest q;
    PdfSignResponse p;
    auto pdf = Sink(), vid = Sink(), sr = Sink();
    p.PdfWriter = pdf;
    p.VideoRecordWriter = vid;
    p.SignRecordWriter = sr;
    auto st = r.h.PdfSign(q, p);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      EXPECT_EQ(Failure(st), c.error);
    }
    EXPECT_EQ(pdf->Data(), c.pdf);
    EXPECT_EQ(vid->Data(), c.video);
    EXPECT_EQ(sr->Data(), c.rec);
    r.ExpectNextServed();
  }
}

TEST_P(Commands, MultiPdfSignComparesEveryDocumentsMd5) {
  const std::string a = Pattern(3000, 31), b = Pattern(1200, 32);
  const auto md5 = r.Md5();
  r.Answer(Reply::Json({{"ErrorCode", 0},
                        {"FileList", Json::array({PdfEntry("a.pdf", a, md5(a)),
                                                  PdfEntry("b.pdf", b, md5("not b"))})},
                        {"LENGTH", 4200}},
                       {a, b}));
  MultiPdfSignRequest q;
  MultiPdfSignResponse p;
  auto wa = Sink(), wb = Sink();
  p.PdfWriters = {wa, wb};
  auto st = r.h.MultiPdfSign(q, p);
  EXPECT_EQ(Failure(st), channal::kErrMd5);
  EXPECT_EQ(wa->Data(), a);
  EXPECT_EQ(p.length, 4200);
  r.ExpectNextServed();
}

// A reply file nobody asked for leaves the stream whole, and its MD5 is still compared.
TEST_P(Commands, AFileWithoutAWriterIsDrained) {
  const auto md5 = r.Md5();
  const std::string a = Pattern(3000, 41), b = Pattern(2500, 42);
  for (bool goodMd5 : {true, false}) {
    SCOPED_TRACE(goodMd5 ? "MultiPdfSign, extra file" : "MultiPdfSign, extra file's MD5 wrong");
    r.Answer(
        Reply::Json({{"FileList", Json::array({PdfEntry("a.pdf", a, md5(a)),
                                               PdfEntry("b.pdf", b, goodMd5 ? md5(b) : md5(a))})},
                     {"length", 5500}},
                    {a, b}));
    MultiPdfSignRequest q;
    MultiPdfSignResponse p;
    auto wa = Sink();
    p.PdfWriters = {wa};
    auto st = r.h.MultiPdfSign(q, p);
    if (goodMd5) {
      EXPECT_TRUE(st) << st.error();
    } else {
      EXPECT_EQ(Failure(st), channal::kErrMd5);
    }
    EXPECT_EQ(wa->Data(), a);
    r.ExpectNextServed();
  }

  const std::string doc = Pattern(3000, 43), video = Pattern(5000, 44), rec = Pattern(700, 45);
  auto pdfReply = [&](const std::string& docMd5) {
    return Reply::Json({{"Ret", 0},
                        {"MD5", docMd5},
                        {"length", doc.size()},
                        {"RecordLength", video.size()},
                        {"SignRecordLength", rec.size()}},
                       {doc, video, rec});
  };
  {
    SCOPED_TRACE("PdfSign without VideoRecordWriter");
    r.Answer(pdfReply(md5(doc)));
    PdfSignRequest q;
    PdfSignResponse p;
    auto pdf = Sink(), sr = Sink();
    p.PdfWriter = pdf;
    p.SignRecordWriter = sr;
    auto st = r.h.PdfSign(q, p);
    EXPECT_TRUE(st) << st.error();
    EXPECT_EQ(pdf->Data(), doc);
    EXPECT_EQ(sr->Data(), rec);
  }
  for (bool goodMd5 : {true, false}) {
    SCOPED_TRACE(goodMd5 ? "PdfSign without PdfWriter" : "PdfSign without PdfWriter, MD5 wrong");
    r.Answer(pdfReply(goodMd5 ? md5(doc) : md5(rec)));
    PdfSignRequest q;
    PdfSignResponse p;
    auto st = r.h.PdfSign(q, p);
    if (goodMd5) {
      EXPECT_TRUE(st) << st.error();
    } else {
      EXPECT_EQ(Failure(st), channal::kErrMd5);
    }
    r.ExpectNextServed();
  }
  {
    SCOPED_TRACE("TakePicture without ImageWriter");
    r.Answer(Reply::Json({{"Length", video.size()}}, {video}));
    TakePictureRequest q;
    TakePictureResponse p;
    auto st = r.h.TakePicture(q, p);
    EXPECT_TRUE(st) << st.error();
    r.ExpectNextServed();
  }
  EXPECT_EQ(r.Term().Errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Transports, Commands, ::testing::Values("adb", "hid"),
                         [](const auto& info) { return info.param; });

TEST_F(AdbCommands, TheTerminalHangingUpReadsAsTheDroppedConnection) {
  r.Answer(Reply::CloseNow());
  GetDeviceInfoRequest q;
  GetDeviceInfoResponse p;
  auto st = r.h.GetDeviceInfo(q, p);
  EXPECT_EQ(Failure(st), kErrDropped);
  PdfSignRequest pq;
  PdfSignResponse pp;
  st = r.h.PdfSign(pq, pp);
  EXPECT_EQ(Failure(st), kErrDropped);

  // Part of a header is a broken reply, not a hang-up.
  r.Answer(Reply::Of(Reply::Kind::ShortHeaderClose, {{"OpCode", 22}}));
  st = r.h.GetDeviceInfo(q, p);
  EXPECT_EQ(Failure(st), channal::adb::kErrHeader);
}

TEST(CommandErrors, OnlyAWholeEofIsReworded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"EOF", kErrDropped},
      {"eof", kErrDropped},
      {"Eof", kErrDropped},
      {"eOF", kErrDropped},
      {"unexpected EOF", "unexpected EOF"},
      {"EOF ", "EOF "},
      {"read tcp: EOF", "read tcp: EOF"},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(checkSendError(Error::Text(c.in)).What(), c.out);
  }
}

TEST(CommandRecords, ParseSignRecordData) {
  auto two = ParseSignRecordData(
      R"([{"CompPic":"c1","FPPic":"f1","signPic":"s1","signTime":1700000000123},)"
      R"({"SIGNPIC":"s2","signtime":2,"extra":true}])");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].CompPic, "c1");
  EXPECT_EQ((*two)[0].FPPic, "f1");
  EXPECT_EQ((*two)[0].signPic, "s1");
  EXPECT_EQ((*two)[0].signTime, 1700000000123);
  EXPECT_EQ((*two)[1].signPic, "s2");
  EXPECT_EQ((*two)[1].signTime, 2);
  EXPECT_EQ((*two)[1].CompPic, "");
  auto none = ParseSignRecordData("[]");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  for (const char* bad : {"", "[", R"({"signPic":"s"})", R"([{"signTime":"x"}])",
                          R"([{"signPic":1}])", "[1]", "\xef\xbb\xbf[]"}) {
    SCOPED_TRACE(bad);
    auto r = ParseSignRecordData(bad);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().What().empty());
  }
}

TEST_F(AdbCommands, StartActivityRunsAmStartForAPlainNameOnly) {
  for (const char* bad : {"a b", "x;y", "-x", "a/b/c", "", "a\tb", "a|b", "$(id)", "a'b",
                          "com.example", "/", "a/", "/.Main"}) {
    SCOPED_TRACE(bad);
    auto st = r.h.StartActivity(bad);
    EXPECT_EQ(Failure(st), kErrActivityName);
  }
  ASSERT_TRUE(r.h.StartActivity("com.example/.Main"));
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return !r.Term().Activities().empty(); }));
  EXPECT_EQ(r.Term().Activities(), std::vector<std::string>{"com.example/.Main"});
  // One adb run: none for the refused names.
  EXPECT_EQ(
      r.Term().AdbCalls(),
      (std::vector<std::vector<std::string>>{{"shell", "am", "start", "-n", "com.example/.Main"}}));
  auto log = r.rig.AdbLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, log[0].find('\t')), "shell am start -n com.example/.Main");

  // An inner class's "$" reaches the terminal's shell quoted, not expanded.
  ASSERT_TRUE(r.h.StartActivity("com.example/.Main$Inner"));
  ASSERT_TRUE(mw::testing::support::Eventually([&] { return r.Term().Activities().size() == 2; }));
  EXPECT_EQ(r.Term().Activities()[1], "com.example/.Main$Inner");
}

TEST(HidCommands, StartActivityIsNotOffered) {
  CommandRig r("hid");
  for (const char* name : {"com.example/.Main", "a b"}) {
    SCOPED_TRACE(name);
    auto st = r.h.StartActivity(name);
    EXPECT_EQ(Failure(st), kErrHidUnsupported);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(r.rig.AdbLog().empty());
  EXPECT_TRUE(r.Term().AdbCalls().empty());
}

}  // namespace
}  // namespace mw::pmr3::connect::handler::commands_test
