#include "dialoghost/base_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

// What Qt's libraries allocate once and keep until the process exits is no leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libQt5Widgets.so\nleak:libQt5Network.so\n"
         "leak:libqoffscreen.so\n";
}

namespace dialoghost {
namespace {

class QtApp : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "base_dialog";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new QtApp);

TEST(Scale, SmallerOfTheTwoRatios) {
  const struct {
    int w, h;
    float scale;
  } cases[] = {{1920, 1080, 1.0f}, {1366, 768, 0.711111f}, {1280, 1024, 0.666667f},
               {3840, 2160, 2.0f}, {800, 600, 0.416667f},  {2560, 1080, 1.0f},
               {1920, 1200, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(ScaleForScreen(QSize(c.w, c.h)), c.scale, 1e-5) << c.w << "x" << c.h;
  }
  // Sizes of the 1920 x 1080 layout are truncated toward zero on other screens.
  BaseDialog dialog;  // the offscreen screen is 800 x 600
  EXPECT_EQ(dialog.Scaled(380), 158);
  EXPECT_EQ(dialog.Scaled(8), 3);
}

TEST(BuildFrame, HeaderLengthAndIndentedJson) {
  const QByteArray frame = BaseDialog::BuildFrame("hello", "");
  const QByteArray json = "{\n    \"data\": \"\",\n    \"name\": \"hello\"\n}\n";
  ASSERT_EQ(frame.size(), 8 + json.size());
  EXPECT_EQ(frame.left(4), "$$$$");
  EXPECT_EQ(qFromBigEndian<quint32>(frame.constData() + 4), static_cast<quint32>(json.size()));
  EXPECT_EQ(frame.mid(8), json);

  // The length counts UTF-8 bytes; data is carried as a string, escaped.
  const QString data = QStringLiteral("{\"qr\":\"二维码\"}");
  const QByteArray cjk = BaseDialog::BuildFrame("refreshQrCode", data);
  const QByteArray body = cjk.mid(8);
  EXPECT_EQ(qFromBigEndian<quint32>(cjk.constData() + 4), static_cast<quint32>(body.size()));
  const QJsonObject parsed = QJsonDocument::fromJson(body).object();
  EXPECT_EQ(parsed.value("data").toString(), data);
  EXPECT_EQ(parsed.value("name").toString(), "refreshQrCode");
  EXPECT_EQ(parsed.size(), 2);
}

// A scripted service end of the callback link on 127.0.0.1:19211 (each test runs in a
// network namespace of its own).
class CallbackLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, kCallbackPort));
    dialog_.CreateSocket();
    ASSERT_TRUE(dialog_.ConnectToServer());
    ASSERT_TRUE(server_.waitForNewConnection(5000));
    peer_ = server_.nextPendingConnection();
    ASSERT_NE(peer_, nullptr);
  }

  void Send(const QByteArray& bytes) {
    peer_->write(bytes);
    ASSERT_TRUE(peer_->waitForBytesWritten(5000));
    ASSERT_TRUE(dialog_.Socket()->waitForReadyRead(5000));
  }

  struct Reply {
    bool ok;
    QString name, data, message;
  };
  // Every whole reply received so far, each once.
  std::vector<Reply> Replies() {
    std::vector<Reply> out;
    while (dialog_.HasReply()) {
      Reply r{false, "unset", "unset", "unset"};
      r.ok = dialog_.ReadReply(r.name, r.data, r.message);
      out.push_back(r);
    }
    return out;
  }

  QTcpServer server_;
  BaseDialog dialog_;
  QTcpSocket* peer_ = nullptr;
};

TEST_F(CallbackLink, RequestsGoOutWholeAndConcatenatedRepliesComeBackOnce) {
  for (const char* name : {"refreshQrCode", "getPasswordParam", "refreshCertList"}) {
    dialog_.Socket()->write(BaseDialog::BuildFrame(name, "{}"));
  }
  ASSERT_TRUE(dialog_.Socket()->waitForBytesWritten(5000));
  QByteArray received;
  while (received.count("$$$$") < 3 || !received.endsWith("}\n")) {
    ASSERT_TRUE(peer_->waitForReadyRead(5000));
    received += peer_->readAll();
  }
  EXPECT_EQ(received, BaseDialog::BuildFrame("refreshQrCode", "{}") +
                          BaseDialog::BuildFrame("getPasswordParam", "{}") +
                          BaseDialog::BuildFrame("refreshCertList", "{}"));

  Send(R"({"ret":0,"name":"a","data":"1"}{"ret":-1,"msg":"x","name":"b"} {"ret":"1","name":"c"})"
       "\n[1]{\"ret\":0}");
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].name, "a");
  EXPECT_EQ(replies[0].data, "1");
  EXPECT_EQ(replies[0].message, "unset");
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].message, "x");
  EXPECT_EQ(replies[1].name, "unset");
  EXPECT_TRUE(replies[2].ok);  // a "ret" that is not a number counts as 0
  EXPECT_EQ(replies[2].name, "c");
  EXPECT_EQ(replies[2].data, "");
  EXPECT_TRUE(replies[3].ok);  // an array is an empty object
  EXPECT_EQ(replies[3].name, "");
  EXPECT_TRUE(replies[4].ok);
  EXPECT_EQ(replies[4].name, "");
  EXPECT_EQ(replies[4].data, "");
}

TEST_F(CallbackLink, ReplySplitAcrossReadsIsKeptUntilWhole) {
  const QByteArray reply =
      R"({"ret":0,"name":"updateQrCode","data":"{\"qrCode\":\"a}b\\\"{\",\"n\":[1]}"})";
  for (int cut : {1, 12, 40, static_cast<int>(reply.size()) - 1}) {
    Send(reply.left(cut));
    EXPECT_TRUE(Replies().empty()) << cut;
    Send(reply.mid(cut) + R"({"ret":-2)");
    auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u) << cut;
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].name, "updateQrCode");
    EXPECT_EQ(replies[0].data, R"({"qrCode":"a}b\"{","n":[1]})");
    Send("}");
    replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].message, "");
  }
}

TEST_F(CallbackLink, UnparsableReplyIsDroppedWithTheParsersText) {
  Send("not json");
  auto replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_NE(replies[0].message, "unset");
  EXPECT_FALSE(replies[0].message.isEmpty());
  Send(R"({"ret":0,"name":"next"})");
  replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].name, "next");

  Send(R"({"ret":0,"name":})");
  replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
}

TEST_F(CallbackLink, ConnectedSocketIsNotConnectedTwice) {
  EXPECT_TRUE(dialog_.ConnectToServer());
  EXPECT_FALSE(server_.waitForNewConnection(300));
}

TEST(CallbackLinkDown, NoServerNoConnection) {
  BaseDialog dialog;
  EXPECT_FALSE(dialog.ConnectToServer());  // no socket yet
  dialog.CreateSocket();
  EXPECT_FALSE(dialog.ConnectToServer());
  EXPECT_EQ(dialog.Socket()->state(), QAbstractSocket::UnconnectedState);
}

}  // namespace
}  // namespace dialoghost
