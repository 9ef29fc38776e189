#pragma once
// The two windows of mobile signing: the QR confirm of an order and the combined login (a
// certificate on a key with its PIN, or the phone by QR code). Both talk to the service over
// the callback link while open; the service ends them by ending the process once the order
// has an outcome, so the response stays empty then.

#include <QString>

#include "dialoghost/base_dialog.h"
#include "dialoghost/qr_panel.h"

namespace Ui {
class VQEConfirmDialog;
class CommonLoginDialog;
}  // namespace Ui

namespace dialoghost {

struct CommonLoginParams {
  QString id;
  QString title;
  qint32 transType = 0;
  QString qrCodeMessage;
  QString pushMessage;
  QString qrCode;
  qint32 qrCodeTimeOut = 0;
  QString app;
  QString defaultType;
  QString certList;
};

struct CommonLoginChoice {
  QString type;
  QString password;
  qint32 selectCert = 0;
};

class VQEConfirmDialog : public BaseDialog {
  Q_OBJECT

 public:
  VQEConfirmDialog(const QString& id, const QString& title, int transType,
                   const QString& qrCodeMessage, const QString& pushMessage, const QString& qrCode,
                   int qrCodeTimeOut);
  ~VQEConfirmDialog() override;

  void RunModal();
  // -1 until a button sets it: a window closed by its close box or Esc counts as cancel.
  int GetResult() const { return result_; }

 private slots:
  void on_pbPushCancel_clicked();
  void on_pbScan_clicked();
  void on_pbCancel_clicked();
  void TcpClientReadData();
  void on_pbRefreshQrCode_clicked();

 private:
  Ui::VQEConfirmDialog* ui_;
  QrPanel* panel_;
  int result_ = -1;
};

class CommonLoginDialog : public BaseDialog {
  Q_OBJECT

 public:
  explicit CommonLoginDialog(const CommonLoginParams& params);
  ~CommonLoginDialog() override;

  void RunModal();
  int GetResult() const { return result_; }
  CommonLoginChoice GetChoice() const { return choice_; }

 private slots:
  void TcpClientReadData();
  void on_tabWidget_currentChanged(int index);
  void on_cbCertList_currentIndexChanged(int index);
  void on_pbRefreshCert_clicked();
  void on_lePassword_textChanged(const QString& text);
  void on_pbUKeyOk_clicked();
  void on_pbUKeyCancel_clicked();
  void on_pbCancel_clicked();
  void on_pbRefreshQrCode_clicked();
  void on_pbPushCancel_2_clicked();
  void on_pbScan_2_clicked();

 private:
  bool SendKeyMessage(const QString& name, QJsonObject data);
  void RefreshCertList();
  // Fills the combo box from names joined by ";", skipping empty ones.
  void FillList(const QString& certList);
  void NoCertificate();
  void RequestPinParams();
  // The reply's data as an object; false, with the parser's error on the key tab, when it
  // is not JSON.
  bool ParseKeyReply(const QString& data, QJsonObject* reply);
  void HandleListReply(const QString& data);
  void HandlePinReply(const QString& data);
  void Cancel();

  Ui::CommonLoginDialog* ui_;
  QrPanel* panel_;
  CommonLoginParams params_;
  int result_ = -1;
  // Before the first PIN parameters one character; an empty PIN sent to a key costs a try.
  int minPinLen_ = 1;
  bool filling_ = false;
  CommonLoginChoice choice_;
};

}  // namespace dialoghost
