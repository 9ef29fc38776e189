#include "dialoghost/base_dialog.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <QtEndian>
#include <algorithm>

#include "platform/peer_uid.h"

namespace dialoghost {

float ScaleForScreen(const QSize& screen) {
  const double w = screen.width() / 1920.0;
  const double h = screen.height() / 1080.0;
  return static_cast<float>(std::min(w, h));
}

QSize PrimaryScreenSize() {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return {1920, 1080};
  return screens.first()->geometry().size();
}

void BringToFront(QWidget* widget) {
  qDebug() << "showDialog:" << widget;
  widget->raise();
  // A window shown without activation (a notification) is raised only: it must not take the
  // keyboard from what the person is typing elsewhere.
  if (widget->testAttribute(Qt::WA_ShowWithoutActivating)) return;
  widget->activateWindow();
  // What the desktop allows of forcing a window to the foreground.
  if (QWindow* window = widget->windowHandle()) window->requestActivate();
}

namespace {

// Whether a window has had the keyboard since the watch began.
class ActivationWatch : public QObject {
 public:
  explicit ActivationWatch(QWidget* widget)
      : QObject(widget), activated_(widget->isActiveWindow()) {
    widget->installEventFilter(this);
  }
  bool Activated() const { return activated_; }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) activated_ = true;
    return false;
  }

 private:
  bool activated_;
};

}  // namespace

void BringToFrontSoon(QWidget* widget) {
  BringToFront(widget);
  // Once more later only for a window that has not had the keyboard yet (one the window
  // manager mapped late): a window that had it and lost it lost it to what the person chose.
  auto* watch = new ActivationWatch(widget);
  QTimer::singleShot(700, watch, [widget, watch] {
    if (!watch->Activated()) BringToFront(widget);
    watch->deleteLater();
  });
}

void ScaleWidget(QWidget* widget, double fx, double fy) {
  qDebug() << "widget->geometry()1:" << widget->geometry();
  const QPoint pos = widget->pos();
  widget->move(static_cast<int>(pos.x() * fx), static_cast<int>(pos.y() * fy));
  const QSize size(static_cast<int>(widget->width() * fx), static_cast<int>(widget->height() * fy));
  widget->resize(size);
  widget->setMinimumSize(size);
  widget->setMaximumSize(size);
  qDebug() << "widget->geometry()2:" << widget->geometry();
}

void LogWidgetState(QWidget* widget) {
  if (widget == nullptr) return;
  qDebug().noquote() << "flags:" << widget->windowFlags()
                     << "\r\n\t windows states:" << widget->windowState()
                     << "\r\n\t app states:" << QGuiApplication::applicationState()
                     << "\r\n\t active:" << widget->isActiveWindow()
                     << "\r\n\t visible:" << widget->isVisible()
                     << "\r\n\t topLevel:" << widget->isWindow();
}

QString Translate(const char* context, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QCoreApplication::translate(context, utf8.constData());
}

BaseDialog::BaseDialog() : QDialog(nullptr, Qt::WindowFlags()) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  scale_ = ScaleForScreen(PrimaryScreenSize());
}

BaseDialog::~BaseDialog() {
  if (socket_ != nullptr) {
    socket_->disconnectFromHost();
    delete socket_;
  }
}

void BaseDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  BringToFrontSoon(this);
}

void BaseDialog::MoveToCenter() {
  const QSize screen = PrimaryScreenSize();
  move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
}

void BaseDialog::ScaleToolButtons() {
  for (QToolButton* button : findChildren<QToolButton*>()) {
    qDebug() << "buttonList:" << button->objectName();
    ScaleWidget(button, scale_, scale_);
  }
}

void BaseDialog::CreateSocket() {
  if (socket_ != nullptr) {
    socket_->disconnectFromHost();
    delete socket_;
  }
  pending_.clear();
  socket_ = new QTcpSocket(this);
}

bool BaseDialog::ConnectToServer() {
  if (socket_ == nullptr) return false;
  if (socket_->state() == QAbstractSocket::ConnectedState) return true;
  socket_->connectToHost(QStringLiteral("127.0.0.1"), kCallbackPort, QIODevice::ReadWrite,
                         QAbstractSocket::AnyIPProtocol);
  if (!socket_->waitForConnected(5000)) return false;
  // The port is open to every user of the machine: only a listener of our own user may
  // receive the dialog's messages or feed it codes and lists.
  const auto owner = platform::LoopbackPeerUid(static_cast<int>(socket_->socketDescriptor()));
  if (!owner || *owner != ::geteuid()) {
    qDebug() << "callback listener not of this user";
    socket_->abort();
    return false;
  }
  return true;
}

QByteArray BaseDialog::BuildFrame(const QString& name, const QString& data) {
  QJsonObject object;
  object.insert(QStringLiteral("name"), name);
  object.insert(QStringLiteral("data"), data);
  const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
  QByteArray frame("$$$$");
  char length[4];
  qToBigEndian<quint32>(static_cast<quint32>(json.size()), length);
  frame.append(length, 4);
  frame.append(json);
  return frame;
}

int BaseDialog::NextReplyLength() const {
  int i = 0;
  const int n = pending_.size();
  while (i < n && (pending_[i] == ' ' || pending_[i] == '\t' || pending_[i] == '\r' ||
                   pending_[i] == '\n')) {
    ++i;
  }
  if (i == n) return 0;
  // Anything but an object or an array cannot be told apart from what follows: it is
  // taken whole, and fails to parse.
  if (pending_[i] != '{' && pending_[i] != '[') return n;
  int depth = 0;
  bool inString = false;
  for (; i < n; ++i) {
    const char c = pending_[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return 0;
}

bool BaseDialog::HasReply() {
  if (socket_ != nullptr) pending_.append(socket_->readAll());
  return NextReplyLength() > 0;
}

bool BaseDialog::ReadReply(QString& name, QString& data, QString& message) {
  if (socket_ != nullptr) pending_.append(socket_->readAll());
  const int length = NextReplyLength();
  if (length == 0) {
    message = QStringLiteral("no whole reply");
    return false;
  }
  const QByteArray reply = pending_.left(length);
  pending_.remove(0, length);

  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
  if (error.error != QJsonParseError::NoError || doc.isNull()) {
    message = error.errorString();
    return false;
  }
  const QJsonObject object = doc.isObject() ? doc.object() : QJsonObject();
  const QJsonValue retValue = object.value(QStringLiteral("ret"));
  int ret = 0;
  if (retValue.isDouble()) ret = retValue.toInt(0);
  if (ret != 0) {
    message = object.value(QStringLiteral("msg")).toString();
    return false;
  }
  name = object.value(QStringLiteral("name")).toString();
  data = object.value(QStringLiteral("data")).toString();
  return true;
}

}  // namespace dialoghost
