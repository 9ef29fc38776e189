#include "dialoghost/standard_dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "dialoghost/base_dialog.h"
#include "dialoghost/dialog_parts.h"

namespace dialoghost {
namespace {

const QString kLogoPng = QStringLiteral(":/logo/res/logo.png");

// The file dialog's columns: name, size, type, date modified.
constexpr int kDateColumn = 3;

const QLocale& Chinese() {
  static const QLocale locale(QLocale::Chinese, QLocale::China);
  return locale;
}

// The modification dates written in Chinese, as the rest of the dialog is, whatever the
// desktop's own locale (the file model writes them in that one).
class ChineseDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() == kDateColumn) {
      if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
        return Chinese().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// The date column as wide as the longest date it can show, and the dialog wide enough for
// all the columns, so that no date is cut.
void WidenDateColumn(QFileDialog* dialog) {
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (view == nullptr) return;
  const QString longest =
      Chinese().toString(QDateTime(QDate(2088, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
  const int width = view->fontMetrics().horizontalAdvance(longest) + 3 * view->indentation();
  QHeaderView* header = view->header();
  if (header->sectionSize(kDateColumn) < width) header->resizeSection(kDateColumn, width);
  const int missing = header->length() - view->viewport()->width();
  if (missing <= 0) return;
  const QScreen* screen = dialog->screen();
  const int most = screen != nullptr ? screen->availableGeometry().width() : dialog->width();
  const int wider = std::max(0, std::min(most, dialog->width() + missing) - dialog->width());
  dialog->resize(dialog->width() + wider, dialog->height());
  // A screen too narrow for that: the name column gives up the rest, down to a few letters.
  const int rest = missing - wider;
  if (rest > 0) {
    const int least = view->fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMM"));
    header->resizeSection(0, std::max(least, header->sectionSize(0) - rest));
  }
}

void StayOnTop(QWidget* widget, const QString& icon) {
  widget->setWindowFlags(widget->windowFlags() | Qt::WindowStaysOnTopHint);
  widget->setWindowIcon(QIcon(icon));
}

QMessageBox::StandardButton StandardBox(QMessageBox::Icon icon, QWidget* parent,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
  WKMessageBox box(parent);
  box.setIcon(icon);
  box.setWindowTitle(title);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(buttons);
  box.setDefaultButton(defaultButton);
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

int BoxWithTexts(QMessageBox::Icon icon, const char* okText, QWidget* parent, const QString& title,
                 const QString& text, const QString& button0, const QString& button1,
                 const QString& button2, int defaultIndex, int escapeIndex) {
  WKMessageBox box(parent);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setIcon(icon);
  box.setWindowTitle(title);
  // The text comes from the request: shown as written, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  QList<QPushButton*> buttons;
  const QString first =
      button0.isEmpty() ? QCoreApplication::translate("QDialogButtonBox", okText) : button0;
  for (const QString& label : {first, button1, button2}) {
    if (label.isEmpty()) continue;
    QPushButton* button = box.addButton(label, QMessageBox::ActionRole);
    button->setObjectName(QStringLiteral("button%1").arg(buttons.size()));
    buttons.append(button);
  }
  if (defaultIndex >= 0 && defaultIndex < buttons.size()) {
    box.setDefaultButton(buttons[defaultIndex]);
  }
  if (escapeIndex >= 0 && escapeIndex < buttons.size()) {
    box.setEscapeButton(buttons[escapeIndex]);
  }
  box.exec();
  // exec() answers an opaque value for buttons of our own; the clicked one tells the index.
  return static_cast<int>(buttons.indexOf(static_cast<QPushButton*>(box.clickedButton())));
}

// The common set-up of the file dialogs. The platform's own dialog is never used: the host
// needs the widgets of Qt's dialog (its Cancel text, its window on top).
void SetUp(WKFileDialog& dialog, const QString& caption, const QUrl& dir, const QString& filter,
           QFileDialog::Options options, const QStringList& schemes) {
  dialog.setObjectName(QStringLiteral("fileDialog"));
  dialog.setWindowTitle(caption);
  dialog.setDirectoryUrl(dir);
  dialog.setNameFilter(filter);
  dialog.setOptions(options | QFileDialog::DontUseNativeDialog);
  dialog.setSupportedSchemes(schemes);
  dialog.setProxyModel(new ChineseDates(&dialog));
}

void PreselectFilter(WKFileDialog& dialog, const QString* selectedFilter) {
  if (selectedFilter != nullptr && !selectedFilter->isEmpty()) {
    dialog.selectNameFilter(*selectedFilter);
  }
}

QList<QUrl> Run(WKFileDialog& dialog, QString* selectedFilter) {
  if (dialog.exec() != QDialog::Accepted) return {};
  if (selectedFilter != nullptr) *selectedFilter = dialog.selectedNameFilter();
  return dialog.selectedUrls();
}

QString LocalPath(const QUrl& url) { return url.isEmpty() ? QString() : url.toLocalFile(); }

QUrl DirUrl(const QString& dir) { return dir.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir); }

}  // namespace

WKMessageBox::WKMessageBox(Icon icon, const QString& title, const QString& text,
                           StandardButtons buttons, QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags) {
  StayOnTop(this, kLogoPng);
}

WKMessageBox::WKMessageBox(QWidget* parent) : QMessageBox(parent) { StayOnTop(this, kLogoPng); }

WKMessageBox::~WKMessageBox() = default;

void WKMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  BringToFrontSoon(this);
}

WKProgressDialog::WKProgressDialog(QWidget* parent) : QProgressDialog(parent, Qt::WindowFlags()) {
  StayOnTop(this, QStringLiteral(":/logo/res/logo.ico"));
}

WKProgressDialog::~WKProgressDialog() = default;

void WKProgressDialog::showEvent(QShowEvent* event) {
  QProgressDialog::showEvent(event);
  BringToFrontSoon(this);
}

WKFileDialog::WKFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter)
    : QFileDialog(parent, caption, directory, filter) {
  StayOnTop(this, kLogoPng);
}

WKFileDialog::~WKFileDialog() = default;

void WKFileDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // Once the dialog has laid out its columns.
  QTimer::singleShot(0, this, [this] { WidenDateColumn(this); });
  qInfo() << windowTitle();
  RaiseNativeFileDialog(this);
}

void RaiseNativeFileDialog(WKFileDialog* dialog) {
  qDebug().noquote() << QStringLiteral("seach realHwnd(#32770,%1):").arg(dialog->windowTitle())
                     << QString::number(dialog->winId(), 16);
  BringToFrontSoon(dialog);
}

QMessageBox::StandardButton InformationBox(QWidget* parent, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
  return StandardBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QuestionBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
  return StandardBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton WarningBox(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) {
  return StandardBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton CriticalBox(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
  return StandardBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

int InformationBoxWithTexts(QWidget* parent, const QString& title, const QString& text,
                            const QString& button0, const QString& button1, const QString& button2,
                            int defaultIndex, int escapeIndex) {
  return BoxWithTexts(QMessageBox::Information, "确定", parent, title, text, button0, button1,
                      button2, defaultIndex, escapeIndex);
}

int QuestionBoxWithTexts(QWidget* parent, const QString& title, const QString& text,
                         const QString& button0, const QString& button1, const QString& button2,
                         int defaultIndex, int escapeIndex) {
  return BoxWithTexts(QMessageBox::Question, "OK", parent, title, text, button0, button1, button2,
                      defaultIndex, escapeIndex);
}

void SetCancelText(QFileDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (box == nullptr) return;
  if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) {
    cancel->setText(QStringLiteral("取消"));
  }
}

QList<QUrl> ChooseOpenFileUrls(QWidget* parent, const QString& caption, const QUrl& dir,
                               const QString& filter, QString* selectedFilter,
                               QFileDialog::Options options, const QStringList& schemes) {
  WKFileDialog dialog(parent, QString(), QString(), QString());
  SetUp(dialog, caption, dir, filter, options, schemes);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  SetCancelText(&dialog);
  PreselectFilter(dialog, selectedFilter);
  return Run(dialog, selectedFilter);
}

QUrl ChooseOpenFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                       const QString& filter, QString* selectedFilter, QFileDialog::Options options,
                       const QStringList& schemes) {
  WKFileDialog dialog(parent, QString(), QString(), QString());
  SetUp(dialog, caption, dir, filter, options, schemes);
  dialog.setWindowIcon(QIcon(kLogoPng));
  return Run(dialog, selectedFilter).value(0);
}

QUrl ChooseSaveFileUrl(QWidget* parent, const QString& caption, const QUrl& dir,
                       const QString& filter, const QString& fileName, QString* selectedFilter,
                       QFileDialog::Options options, const QStringList& schemes) {
  WKFileDialog dialog(parent, QString(), QString(), QString());
  SetUp(dialog, caption, dir, filter, options, schemes);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile(fileName);
  SetCancelText(&dialog);
  PreselectFilter(dialog, selectedFilter);
  return Run(dialog, selectedFilter).value(0);
}

QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter, QString* selectedFilter,
                       QFileDialog::Options options) {
  return LocalPath(ChooseOpenFileUrl(parent, caption, DirUrl(dir), filter, selectedFilter, options,
                                     {QStringLiteral("file")}));
}

QStringList ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter, QString* selectedFilter,
                            QFileDialog::Options options) {
  QStringList paths;
  for (const QUrl& url : ChooseOpenFileUrls(parent, caption, DirUrl(dir), filter, selectedFilter,
                                            options, {QStringLiteral("file")})) {
    paths.append(url.toLocalFile());
  }
  return paths;
}

QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter, const QString& fileName, QString* selectedFilter,
                       QFileDialog::Options options) {
  return LocalPath(ChooseSaveFileUrl(parent, caption, DirUrl(dir), filter, fileName, selectedFilter,
                                     options, {QStringLiteral("file")}));
}

}  // namespace dialoghost
