#pragma once
// The two notification windows: a title with a text or with a picture read from a file, a
// close button and up to three buttons that open a url. They appear without a frame at the
// bottom-right corner of the desktop above every other window and stay until a button is
// pressed, Escape is pressed or the service ends the host.

#include <QByteArray>
#include <QString>
#include <array>

#include "dialoghost/base_dialog.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace dialoghost {

// One action button: its text and its url, each at most 255 bytes of UTF-8.
struct NotificationAction {
  QByteArray text;
  QByteArray url;
};
inline constexpr int kMaxActions = 3;
inline constexpr int kMaxActionBytes = 255;

// The pieces between ";" (empty ones skipped), each "text:url" split at its first ":" (a
// piece without ":" gives an empty text and url), into at most three slots; the count used.
int ParseActions(const QByteArray& text, std::array<NotificationAction, kMaxActions>& out);

// Opens a web url (http or https) with the desktop's default handler; any other url is
// logged and ignored. Whether it could be opened is not looked at.
void OpenActionUrl(const QString& url);

// What both windows share: the logo and title row, the button row and the corner.
class NotificationBase : public BaseDialog {
  Q_OBJECT

 public:
  // Places the window at the corner and runs it modally, without taking the keyboard until
  // it is clicked; returns when it closes.
  void ShowAtCorner();
  // -1: closed otherwise (Escape); 0: the close button; 1 to 3: that action button.
  int GetButtonClicked() const { return buttonClicked_; }

 protected:
  // context: the class whose translations the texts are looked up in.
  NotificationBase(const char* context, const QString& title, const QByteArray& actions,
                   int baseHeight);
  // The three rows around the content, in the order of the layout.
  void BuildLayout(QWidget* content);
  // A click anywhere in the window gives it the keyboard.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void ButtonOKClicked();
  void ButtonUrl1Clicked();
  void ButtonUrl2Clicked();
  void ButtonUrl3Clicked();

 private:
  void UrlClicked(int n);
  void TakeKeyboard();

  const char* context_;
  QLabel* logo_;
  QLabel* title_;
  QPushButton* close_;
  std::array<NotificationAction, kMaxActions> actions_{};
  int actionCount_ = 0;
  int buttonClicked_ = -1;
  int lift_ = 0;
};

class NotificationDialog : public NotificationBase {
  Q_OBJECT

 public:
  // Width and height both non-zero: that fixed size as given; else 360 x 240 scaled.
  NotificationDialog(const QString& title, const QString& message, const QByteArray& actions,
                     int width, int height, int baseHeight);

 private:
  QTextEdit* content_;
};

class ImageNotificationDialog : public NotificationBase {
  Q_OBJECT

 public:
  // The picture at its own size, centred on a label of imageWidth x imageHeight (scaled);
  // a file that is no picture leaves the label empty.
  ImageNotificationDialog(const QString& title, const QString& imagePath, int imageWidth,
                          int imageHeight, int height, int baseHeight, const QByteArray& actions);

 private:
  QLabel* content_;
};

}  // namespace dialoghost
