#include "dialoghost/confirm_dialogs.h"

#include <QIcon>
#include <QJsonDocument>
#include <QLabel>
#include <QPixmap>
#include <QTcpSocket>
#include <algorithm>

#include "dialoghost/branding.h"
#include "dialoghost/dialog_parts.h"
#include "ui_common_login_dialog.h"
#include "ui_vqe_confirm_dialog.h"

namespace dialoghost {
namespace {

const QString kLogoIco = QStringLiteral(":/logo/res/logo.ico");

// Labels show request and service data: never as markup.
void PlainLabels(QWidget* form) {
  for (QLabel* label : form->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

template <typename Form>
QrPanelWidgets PanelOf(Form* ui) {
  QrPanelWidgets w;
  w.stackedWidget = ui->stackedWidget;
  w.pageQrCode = ui->pageQrCode;
  w.pagePush = ui->pagePush;
  w.lQrCode = ui->lQrCode;
  w.lQrCodeTimeOutInfo = ui->lQrCodeTimeOutInfo;
  w.lQrCodeMessage = ui->lQrCodeMessage;
  w.lPushMessage = ui->lPushMessage;
  w.pbRefreshQrCode = ui->pbRefreshQrCode;
  return w;
}

// Takes every whole reply the link holds: failures go to the panel, the rest to `handle`.
template <typename Handle>
void ReadAll(BaseDialog* dialog, QrPanel* panel, Handle handle) {
  while (dialog->HasReply()) {
    QString name, data, message;
    if (!dialog->ReadReply(name, data, message)) {
      panel->ShowLinkError(message);
      continue;
    }
    handle(name, data);
  }
}

bool ParseObject(const QString& data, QJsonObject* object, QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError || doc.isNull()) {
    *error = parseError.errorString();
    return false;
  }
  *object = doc.object();
  return true;
}

}  // namespace

VQEConfirmDialog::VQEConfirmDialog(const QString& id, const QString& title, int transType,
                                   const QString& qrCodeMessage, const QString& pushMessage,
                                   const QString& qrCode, int qrCodeTimeOut)
    : ui_(new Ui::VQEConfirmDialog) {
  ui_->setupUi(this);
  PlainLabels(this);
  setWindowIcon(QIcon(kLogoIco));
  panel_ = new QrPanel(this, PanelOf(ui_), id);
  panel_->ShowRequest({id, title, transType, qrCodeMessage, pushMessage, qrCode, qrCodeTimeOut});
  CreateSocket();
  connect(Socket(), &QTcpSocket::readyRead, this, &VQEConfirmDialog::TcpClientReadData);
  panel_->StartCountdown(false);
}

VQEConfirmDialog::~VQEConfirmDialog() { delete ui_; }

void VQEConfirmDialog::RunModal() {
  MoveToCenter();
  exec();
}

void VQEConfirmDialog::on_pbPushCancel_clicked() {
  result_ = -1;
  close();
}

void VQEConfirmDialog::on_pbScan_clicked() { panel_->ShowQrPage(); }

void VQEConfirmDialog::on_pbCancel_clicked() {
  result_ = -1;
  close();
}

void VQEConfirmDialog::TcpClientReadData() {
  ReadAll(this, panel_, [this](const QString& name, const QString& data) {
    if (name == QLatin1String("updateQrCode")) panel_->HandleCodeReply(data);
  });
}

void VQEConfirmDialog::on_pbRefreshQrCode_clicked() { panel_->RequestCode(); }

CommonLoginDialog::CommonLoginDialog(const CommonLoginParams& params)
    : ui_(new Ui::CommonLoginDialog), params_(params) {
  ui_->setupUi(this);
  PlainLabels(this);
  setWindowIcon(QIcon(kLogoIco));
  ui_->lzavroLogo->setAlignment(Qt::AlignCenter);
  // The square logo whole, scaled into its wide label, not a band cut out of its middle.
  ui_->lzavroLogo->setPixmap(
      QPixmap(QStringLiteral(":/logo/res/logo.bmp"))
          .scaled(ui_->lzavroLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  ui_->lzavroLogoName->setText(BrandingLine());
  ui_->lePassword->setEchoMode(QLineEdit::Password);
  panel_ = new QrPanel(this, PanelOf(ui_), params.id);

  CreateSocket();
  connect(Socket(), &QTcpSocket::readyRead, this, &CommonLoginDialog::TcpClientReadData);
  SendKeyMessage(QStringLiteral("hello"), {});

  // OK waits for a PIN on either path: an empty one sent to a key costs a try. Enter in the
  // key tab presses it, not the first button of the tab (the list's refresh).
  ui_->pbUKeyOk->setEnabled(false);
  ui_->pbUKeyOk->setDefault(true);
  if (!params.defaultType.isEmpty() && params.defaultType != QLatin1String("ukey")) {
    panel_->ShowRequest({params.id, params.title, params.transType, params.qrCodeMessage,
                         params.pushMessage, params.qrCode, params.qrCodeTimeOut});
    panel_->StartCountdown(false);
    ui_->tabWidget->setCurrentIndex(1);
  } else {
    FillList(params.certList);
    ui_->tabWidget->setCurrentIndex(0);  // asks for a fresh list
  }
}

CommonLoginDialog::~CommonLoginDialog() { delete ui_; }

void CommonLoginDialog::RunModal() {
  MoveToCenter();
  exec();
}

bool CommonLoginDialog::SendKeyMessage(const QString& name, QJsonObject data) {
  data.insert(QStringLiteral("id"), params_.id);
  return panel_->Send(name, data, ui_->lerrorMessage);
}

void CommonLoginDialog::RefreshCertList() { SendKeyMessage(QStringLiteral("refreshCertList"), {}); }

void CommonLoginDialog::FillList(const QString& certList) {
  if (certList.isEmpty()) {
    NoCertificate();
    return;
  }
  filling_ = true;
  for (const QString& name : certList.split(QLatin1Char(';'))) {
    if (!name.isEmpty()) ui_->cbCertList->addItem(name);
  }
  filling_ = false;
  if (ui_->cbCertList->count() == 0) {
    NoCertificate();
    return;
  }
  ui_->lerrorMessage->clear();
  ui_->lerrorMessage->setStyleSheet(kBlack);
  ui_->lePassword->setFocus();
  RequestPinParams();
}

void CommonLoginDialog::NoCertificate() {
  ui_->lerrorMessage->setText(QStringLiteral("没有找到证书,请插入您的USBKey后点击刷新证书"));
  ui_->lerrorMessage->setStyleSheet(kRed);
  ui_->lretryTimes->clear();
}

void CommonLoginDialog::RequestPinParams() {
  const int index = ui_->cbCertList->currentIndex();
  if (index < 0) return;
  SendKeyMessage(QStringLiteral("getPasswordParam"), {{"certIndex", index}});
}

bool CommonLoginDialog::ParseKeyReply(const QString& data, QJsonObject* reply) {
  QString error;
  if (ParseObject(data, reply, &error)) return true;
  ui_->lerrorMessage->setText(error);
  ui_->lerrorMessage->setStyleSheet(kRed);
  ui_->lretryTimes->clear();
  return false;
}

void CommonLoginDialog::HandleListReply(const QString& data) {
  QJsonObject reply;
  if (!ParseKeyReply(data, &reply)) return;
  ui_->cbCertList->clear();
  FillList(reply.value(QStringLiteral("certList")).toString());
}

void CommonLoginDialog::HandlePinReply(const QString& data) {
  QJsonObject reply;
  if (!ParseKeyReply(data, &reply)) return;
  const int retryCount = reply.value(QStringLiteral("retryCount")).toInt(0);
  minPinLen_ = reply.value(QStringLiteral("minPinLen")).toInt(0);
  ui_->lePassword->setMaxLength(std::max(0, reply.value(QStringLiteral("maxPinLen")).toInt(0)));
  if (retryCount > 2) {
    ui_->lretryTimes->setText(QString::asprintf("剩余尝试次数：%d次", retryCount));
    ui_->lretryTimes->setStyleSheet(kBlack);
  } else {
    ui_->lretryTimes->setText(QString::asprintf("剩余尝试次数：仅剩%d次，请谨慎操作", retryCount));
    ui_->lretryTimes->setStyleSheet(kRed);
  }
}

void CommonLoginDialog::TcpClientReadData() {
  ReadAll(this, panel_, [this](const QString& name, const QString& data) {
    if (name == QLatin1String("updateQrCode")) {
      panel_->HandleCodeReply(data);
    } else if (name == QLatin1String("refreshCertList")) {
      HandleListReply(data);
    } else if (name == QLatin1String("getPasswordParam")) {
      HandlePinReply(data);
    }
  });
}

void CommonLoginDialog::on_tabWidget_currentChanged(int index) {
  if (index == 0) {
    RefreshCertList();
    return;
  }
  if (params_.transType != 0 || panel_->HasCountdown()) return;
  on_pbRefreshQrCode_clicked();
  panel_->ShowQrPage();
}

void CommonLoginDialog::on_cbCertList_currentIndexChanged(int /*index*/) {
  if (!filling_) RequestPinParams();
}

void CommonLoginDialog::on_pbRefreshCert_clicked() { RefreshCertList(); }

void CommonLoginDialog::on_lePassword_textChanged(const QString& text) {
  ui_->pbUKeyOk->setEnabled(text.size() >= std::max(minPinLen_, 1));
}

void CommonLoginDialog::on_pbUKeyOk_clicked() {
  result_ = 0;
  choice_.type = QStringLiteral("ukey");
  choice_.selectCert = ui_->cbCertList->currentIndex();
  choice_.password = ui_->lePassword->text();
  close();
}

void CommonLoginDialog::Cancel() {
  result_ = -1;
  close();
}

void CommonLoginDialog::on_pbUKeyCancel_clicked() { Cancel(); }
void CommonLoginDialog::on_pbCancel_clicked() { Cancel(); }
void CommonLoginDialog::on_pbPushCancel_2_clicked() { Cancel(); }

void CommonLoginDialog::on_pbRefreshQrCode_clicked() {
  if (panel_->RequestCode()) {
    ui_->lQrCode->setText(QStringLiteral("二维码加载中..."));
    ui_->lQrCodeMessage->clear();
  }
}

void CommonLoginDialog::on_pbScan_2_clicked() { panel_->ShowQrPage(); }

}  // namespace dialoghost
