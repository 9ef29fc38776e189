#include "dialoghost/qr_panel.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTimer>

#include "dialoghost/base_dialog.h"

namespace dialoghost {

QString CountdownText(int seconds) { return QString::asprintf("请在%d秒内完成操作", seconds); }

void SetQrImage(QLabel* label, const QString& base64) {
  const auto decoded =
      QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QPixmap pixmap;
  if (!decoded || !pixmap.loadFromData(*decoded)) {
    label->clear();
    return;
  }
  label->setPixmap(pixmap);
}

QrPanel::QrPanel(BaseDialog* dialog, const QrPanelWidgets& widgets, QString id)
    : QObject(dialog), dialog_(dialog), w_(widgets), id_(std::move(id)) {}

void QrPanel::ShowRequest(const QrRequest& request) {
  w_.lPushMessage->setText(request.pushMessage);
  w_.lQrCodeMessage->setText(request.qrCodeMessage);
  if (!request.qrCode.isEmpty()) SetQrImage(w_.lQrCode, request.qrCode);
  dialog_->setWindowTitle(request.title);
  countdown_ = request.qrCodeTimeOut;
  w_.lQrCodeTimeOutInfo->setText(CountdownText(countdown_));
  w_.pbRefreshQrCode->setEnabled(false);
  if (request.transType == 1) {
    ShowPushPage();
  } else {
    ShowQrPage();
  }
}

void QrPanel::StartCountdown(bool black) {
  if (timer_ != nullptr) {
    timer_->stop();
    delete timer_;
  }
  blackTicks_ = black;
  timer_ = new QTimer(dialog_);
  connect(timer_, &QTimer::timeout, this, &QrPanel::Tick);
  timer_->start(1000);
}

void QrPanel::Tick() {
  --countdown_;
  if (countdown_ > 0) {
    w_.lQrCodeTimeOutInfo->setText(CountdownText(countdown_));
    if (blackTicks_) w_.lQrCodeTimeOutInfo->setStyleSheet(kBlack);
    return;
  }
  w_.lQrCodeTimeOutInfo->setText(QStringLiteral("二维码已过期，请刷新二维码"));
  w_.lQrCodeTimeOutInfo->setStyleSheet(kRed);
  w_.pbRefreshQrCode->setEnabled(true);
  if (timer_ != nullptr) {
    timer_->stop();
    timer_->deleteLater();  // this tick runs in its timeout
    timer_ = nullptr;
  }
}

bool QrPanel::Send(const QString& name, const QJsonObject& data, QLabel* failLabel) {
  if (!dialog_->ConnectToServer()) {
    failLabel->setText(QStringLiteral("连接服务器超时"));
    failLabel->setStyleSheet(kRed);
    return false;
  }
  const QString text = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented));
  dialog_->Socket()->write(BaseDialog::BuildFrame(name, text));
  return true;
}

bool QrPanel::RequestCode() {
  return Send(QStringLiteral("updateQrCode"), {{"id", id_}}, w_.lQrCodeMessage);
}

void QrPanel::HandleCodeReply(const QString& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || doc.isNull()) {
    w_.lQrCodeMessage->setText(error.errorString());
    w_.lQrCodeMessage->setStyleSheet(kRed);
    return;
  }
  const QJsonObject reply = doc.object();
  countdown_ = reply.value(QStringLiteral("qrCodeTimeOut")).toInt(0);
  w_.lQrCodeTimeOutInfo->setText(CountdownText(countdown_));
  w_.lQrCodeTimeOutInfo->setStyleSheet(kBlack);
  w_.pbRefreshQrCode->setEnabled(false);
  w_.lQrCodeMessage->setText(reply.value(QStringLiteral("qrCodeMessage")).toString());
  w_.lQrCodeMessage->setStyleSheet(kBlack);
  const QString code = reply.value(QStringLiteral("qrCode")).toString();
  if (!code.isEmpty()) {
    SetQrImage(w_.lQrCode, code);
    w_.lQrCode->repaint();
  }
  StartCountdown(true);
}

void QrPanel::ShowLinkError(const QString& text) {
  w_.lQrCodeMessage->setWordWrap(true);
  w_.lQrCodeMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  w_.lQrCodeMessage->setText(text);
  w_.lQrCodeMessage->setStyleSheet(kRed);
}

void QrPanel::ShowQrPage() { w_.stackedWidget->setCurrentWidget(w_.pageQrCode); }

void QrPanel::ShowPushPage() { w_.stackedWidget->setCurrentWidget(w_.pagePush); }

}  // namespace dialoghost
