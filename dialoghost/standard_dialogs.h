#pragma once
// The host's forms of the standard dialogs: a message box, a busy window and file dialogs,
// each staying on top, with the system's icon, brought to the front when it is shown (and
// 700 ms later, unless it has had the keyboard meanwhile).

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QUrl>

namespace dialoghost {

class WKMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  WKMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
               QWidget* parent, Qt::WindowFlags flags);
  explicit WKMessageBox(QWidget* parent);
  ~WKMessageBox() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

class WKProgressDialog : public QProgressDialog {
  Q_OBJECT

 public:
  explicit WKProgressDialog(QWidget* parent);
  ~WKProgressDialog() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

class WKFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  WKFileDialog(QWidget* parent, const QString& caption, const QString& directory,
               const QString& filter);
  ~WKFileDialog() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

// Message boxes of standard buttons: the button pressed, Cancel when none was.
QMessageBox::StandardButton InformationBox(QWidget* parent, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
QMessageBox::StandardButton QuestionBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);
QMessageBox::StandardButton WarningBox(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton);
QMessageBox::StandardButton CriticalBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);

// Up to three buttons by text (an empty first text gives the platform's OK text): the index
// of the pressed button. A default or escape index outside the buttons sets none.
int InformationBoxWithTexts(QWidget* parent, const QString& title, const QString& text,
                            const QString& button0, const QString& button1, const QString& button2,
                            int defaultIndex, int escapeIndex);
int QuestionBoxWithTexts(QWidget* parent, const QString& title, const QString& text,
                         const QString& button0, const QString& button1, const QString& button2,
                         int defaultIndex, int escapeIndex);

// File dialogs; an empty result when cancelled.
QList<QUrl> ChooseOpenFileUrls(QWidget* parent, const QString& caption, const QUrl& dir,
                               const QString& filter, QString* selectedFilter,
                               QFileDialog::Options options, const QStringList& schemes);
QUrl ChooseOpenFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                       const QString& filter, QString* selectedFilter, QFileDialog::Options options,
                       const QStringList& schemes);
QUrl ChooseSaveFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                       const QString& filter, const QString& fileName, QString* selectedFilter,
                       QFileDialog::Options options, const QStringList& schemes);
QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter, QString* selectedFilter,
                       QFileDialog::Options options);
QStringList ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter, QString* selectedFilter,
                            QFileDialog::Options options);
QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter, const QString& fileName, QString* selectedFilter,
                       QFileDialog::Options options);

// Names the Cancel button of a file dialog's own button box "取消".
void SetCancelText(QFileDialog* dialog);
// Brings a shown file dialog to the front, as BringToFrontSoon does.
void RaiseNativeFileDialog(WKFileDialog* dialog);

}  // namespace dialoghost
