#include "dialoghost/notification_dialog.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextCodec>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "dialoghost/branding.h"

namespace dialoghost {
namespace {

// At most 255 bytes, cut before a character that would not fit whole.
QByteArray CutUtf8(const QByteArray& bytes) {
  if (bytes.size() <= kMaxActionBytes) return bytes;
  int end = kMaxActionBytes;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return bytes.left(end);
}

}  // namespace

int ParseActions(const QByteArray& text, std::array<NotificationAction, kMaxActions>& out) {
  int count = 0;
  for (const QByteArray& piece : text.split(';')) {
    if (count == kMaxActions) break;
    if (piece.isEmpty()) continue;
    NotificationAction& slot = out[static_cast<size_t>(count++)];
    const int colon = piece.indexOf(':');
    if (colon < 0) {
      slot = {};
      continue;
    }
    slot.text = CutUtf8(piece.left(colon));
    slot.url = CutUtf8(piece.mid(colon + 1));
  }
  return count;
}

void OpenActionUrl(const QString& url) {
  const QUrl target(Translate("NotificationDialog", url), QUrl::TolerantMode);
  const QString scheme = target.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    qWarning() << "not opened, not a web url:" << url;
    return;
  }
  (void)QDesktopServices::openUrl(target);
}

NotificationBase::NotificationBase(const char* context, const QString& title,
                                   const QByteArray& actions, int baseHeight)
    : context_(context) {
  // On top of everything, but the keyboard stays where the person types (a PIN, a page):
  // the window is shown refusing the keyboard until the person clicks into it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  qApp->installEventFilter(this);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  setWindowIcon(QIcon(QStringLiteral(":/logo/res/logo.ico")));

  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("logoLabel"));
  logo_->setAlignment(Qt::AlignCenter);
  logo_->setPixmap(QPixmap(QStringLiteral(":/logo/res/logo.png")));
  logo_->setScaledContents(true);
  logo_->setFixedSize(Scaled(25), Scaled(25));

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("titleLabel"));
  title_->setTextFormat(Qt::PlainText);
  title_->setText(Translate(context_, title));
  title_->setAlignment(Qt::AlignLeft | Qt::AlignHCenter);
  title_->setMargin(Scaled(4));

  actionCount_ = ParseActions(actions, actions_);

  close_ = new QPushButton(QStringLiteral("关 闭"), this);
  close_->setObjectName(QStringLiteral("closeButton"));
  close_->setDefault(true);
  close_->setEnabled(true);
  connect(close_, &QPushButton::clicked, this, &NotificationBase::ButtonOKClicked);

  setWindowTitle(BrandingLine());
  lift_ = Scaled(baseHeight);
}

void NotificationBase::BuildLayout(QWidget* content) {
  auto* layout = new QVBoxLayout(this);
  auto* titleRow = new QHBoxLayout();
  titleRow->addWidget(logo_);
  titleRow->addWidget(title_);
  titleRow->setAlignment(Qt::AlignLeft | Qt::AlignHCenter);
  layout->addLayout(titleRow);

  auto* contentRow = new QHBoxLayout();
  contentRow->addWidget(content);
  contentRow->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  contentRow->setContentsMargins(Scaled(2), Scaled(2), Scaled(2), Scaled(2));
  layout->addLayout(contentRow);

  auto* buttonRow = new QHBoxLayout();
  buttonRow->addStretch();
  buttonRow->addWidget(close_);
  void (NotificationBase::*handlers[kMaxActions])() = {&NotificationBase::ButtonUrl1Clicked,
                                                       &NotificationBase::ButtonUrl2Clicked,
                                                       &NotificationBase::ButtonUrl3Clicked};
  for (int i = 0; i < actionCount_; ++i) {
    const auto& action = actions_[static_cast<size_t>(i)];
    auto* button = new QPushButton(Translate(context_, QString::fromUtf8(action.text)), this);
    button->setObjectName(QStringLiteral("urlButton%1").arg(i + 1));
    button->setDefault(false);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, handlers[i]);
    buttonRow->addStretch();
    buttonRow->addWidget(button);
  }
  buttonRow->addStretch();
  buttonRow->setContentsMargins(Scaled(2), Scaled(2), Scaled(2), Scaled(2));
  layout->addLayout(buttonRow);
  ScaleToolButtons();
}

void NotificationBase::ShowAtCorner() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  move(area.width() - width() - 6, area.height() - height() - 6 - lift_);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  exec();
}

bool NotificationBase::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) TakeKeyboard();
  return BaseDialog::eventFilter(watched, event);
}

void NotificationBase::TakeKeyboard() {
  QWindow* window = windowHandle();
  if (window == nullptr || !(window->flags() & Qt::WindowDoesNotAcceptFocus)) return;
  // The person clicked the notification: from now on it takes the keyboard like any window,
  // so that Enter presses its close button and Escape closes it.
  window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
  activateWindow();
}

void NotificationBase::ButtonOKClicked() {
  buttonClicked_ = 0;
  close();
}

void NotificationBase::UrlClicked(int n) {
  OpenActionUrl(QString::fromUtf8(actions_[static_cast<size_t>(n - 1)].url));
  buttonClicked_ = n;
  close();
}

void NotificationBase::ButtonUrl1Clicked() { UrlClicked(1); }
void NotificationBase::ButtonUrl2Clicked() { UrlClicked(2); }
void NotificationBase::ButtonUrl3Clicked() { UrlClicked(3); }

NotificationDialog::NotificationDialog(const QString& title, const QString& message,
                                       const QByteArray& actions, int width, int height,
                                       int baseHeight)
    : NotificationBase("NotificationDialog", title, actions, baseHeight) {
  setObjectName(QStringLiteral("notificationDialog"));
  if (width != 0 && height != 0) {
    setFixedSize(width, height);
  } else {
    setFixedSize(Scaled(360), Scaled(240));
  }
  content_ = new QTextEdit(this);
  content_->setObjectName(QStringLiteral("contentEdit"));
  content_->setReadOnly(true);
  // Plain text: the texts come from pages and certificates, never markup of our own.
  content_->setPlainText(Translate("NotificationDialog", message));
  BuildLayout(content_);
}

ImageNotificationDialog::ImageNotificationDialog(const QString& title, const QString& imagePath,
                                                 int imageWidth, int imageHeight, int height,
                                                 int baseHeight, const QByteArray& actions)
    : NotificationBase("ImageNotificationDialog", title, actions, baseHeight) {
  setObjectName(QStringLiteral("imageNotificationDialog"));
  content_ = new QLabel(this);
  content_->setObjectName(QStringLiteral("imageLabel"));
  content_->setAlignment(Qt::AlignCenter);
  QFile file(imagePath);
  QPixmap picture;
  if (file.open(QIODevice::ReadOnly)) (void)picture.loadFromData(file.readAll());
  if (!picture.isNull()) content_->setPixmap(picture);
  content_->setFixedSize(Scaled(imageWidth), Scaled(imageHeight));
  BuildLayout(content_);
  setFixedHeight(height != 0 ? Scaled(height) : sizeHint().height());
  setFixedWidth(sizeHint().width());
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

}  // namespace dialoghost
