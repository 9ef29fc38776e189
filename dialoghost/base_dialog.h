#pragma once
// The common base of the host's own dialogs: a stay-on-top dialog window, one scale factor
// for the screen (every size is laid out for 1920 x 1080 and multiplied by it), the dialog
// brought to the front when it is shown, and the client end of the callback link to
// the service (127.0.0.1:19211: frames of "$$$$", a 4-byte big-endian length and JSON out;
// bare JSON objects back).

#include <QByteArray>
#include <QDialog>
#include <QSize>
#include <QString>

class QTcpSocket;

namespace dialoghost {

inline constexpr quint16 kCallbackPort = 19211;

// The smaller of width / 1920 and height / 1080 of a screen of that size.
float ScaleForScreen(const QSize& screen);

// The size of screen 0 (the primary screen); 1920 x 1080 when there is none.
QSize PrimaryScreenSize();

// Raises the widget and activates its window (debug line "showDialog:" first); a widget
// shown without activation is raised only.
void BringToFront(QWidget* widget);
// Brings the widget to the front now, and once more 700 ms from now unless it has had the
// keyboard in between or is gone by then.
void BringToFrontSoon(QWidget* widget);
// Moves and resizes a widget by the two factors and fixes its size there.
void ScaleWidget(QWidget* widget, double fx, double fy);
// One debug message with the widget's window flags and states.
void LogWidgetState(QWidget* widget);

// A text passed through the translation lookup of a class (a text without a translation
// stays as written).
QString Translate(const char* context, const QString& text);

class BaseDialog : public QDialog {
  Q_OBJECT

 public:
  BaseDialog();
  ~BaseDialog() override;

  float Scale() const { return scale_; }
  // A size of the 1920 x 1080 layout on this screen, truncated toward zero.
  int Scaled(int px) const { return static_cast<int>(static_cast<float>(px) * scale_); }

  void MoveToCenter();
  void ScaleToolButtons();

  // The callback link.
  void CreateSocket();
  bool ConnectToServer();
  QTcpSocket* Socket() const { return socket_; }
  static QByteArray BuildFrame(const QString& name, const QString& data);
  // Whether a whole reply has arrived and waits to be taken by ReadReply.
  bool HasReply();
  // Takes the next whole reply: true with name and data when its "ret" is 0; false with the
  // reply's "msg", or the parser's error, otherwise.
  bool ReadReply(QString& name, QString& data, QString& message);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The length of the first whole JSON value in pending_, 0 while it is incomplete.
  int NextReplyLength() const;

  QTcpSocket* socket_ = nullptr;
  float scale_ = 1.0f;
  QByteArray pending_;
};

}  // namespace dialoghost
