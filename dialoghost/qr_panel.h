#pragma once
// The QR code panel that the two mobile-signing dialogs share: the code (or the notice that
// the order was pushed to the phone), a countdown after which a fresh code may be fetched,
// the "updateQrCode" request and its reply, and the sending of callback messages with the
// red "连接服务器超时" on a failing link.

#include <QJsonObject>
#include <QObject>
#include <QString>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;

namespace dialoghost {

class BaseDialog;

// The panel's widgets in the hosting dialog's form.
struct QrPanelWidgets {
  QStackedWidget* stackedWidget = nullptr;
  QWidget* pageQrCode = nullptr;
  QWidget* pagePush = nullptr;
  QLabel* lQrCode = nullptr;
  QLabel* lQrCodeTimeOutInfo = nullptr;
  QLabel* lQrCodeMessage = nullptr;
  QLabel* lPushMessage = nullptr;
  QPushButton* pbRefreshQrCode = nullptr;
};

// The panel's values of a dialog request.
struct QrRequest {
  QString id;
  QString title;
  int transType = 0;
  QString qrCodeMessage;
  QString pushMessage;
  QString qrCode;
  int qrCodeTimeOut = 0;
};

inline constexpr const char* kRed = "color:red;";
inline constexpr const char* kBlack = "color:black;";

// A base64 image on a label; what does not decode or load leaves the label empty.
void SetQrImage(QLabel* label, const QString& base64);

class QrPanel : public QObject {
  Q_OBJECT

 public:
  QrPanel(BaseDialog* dialog, const QrPanelWidgets& widgets, QString id);

  const QString& Id() const { return id_; }

  // The request's texts, code, window title, first countdown text and page; the refresh
  // button disabled. No timer yet.
  void ShowRequest(const QrRequest& request);
  // A new 1000 ms countdown timer in place of any running one; `black` makes each tick set
  // the countdown text black.
  void StartCountdown(bool black);
  bool HasCountdown() const { return timer_ != nullptr; }

  // Connects when needed and writes one frame of name and the indented data; false, with
  // "连接服务器超时" in red on failLabel, when the link cannot be opened.
  bool Send(const QString& name, const QJsonObject& data, QLabel* failLabel);
  // Sends "updateQrCode"; whether it left.
  bool RequestCode();
  // The data text of an "updateQrCode" reply.
  void HandleCodeReply(const QString& data);
  // A failed read of the link: the error in red, wrapped, at the top of the message label.
  void ShowLinkError(const QString& text);

  void ShowQrPage();
  void ShowPushPage();

 public slots:
  void Tick();

 private:
  BaseDialog* dialog_;
  QrPanelWidgets w_;
  QString id_;
  int countdown_ = 0;
  bool blackTicks_ = false;
  QTimer* timer_ = nullptr;
};

// The text "请在%d秒内完成操作" for a countdown.
QString CountdownText(int seconds);

}  // namespace dialoghost
