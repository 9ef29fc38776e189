// A test driver loaded into an unchanged Qt program with LD_PRELOAD (see launcher.cpp). It
// starts when the program creates its application object, then follows the script named by
// DIALOGDRIVER_SCRIPT: a JSON array of steps, one after another, while the program's modal
// dialog runs its own loop. What it reports goes to DIALOGDRIVER_OUT, one JSON object a line.
//
// Steps (each an object; "to" names a widget of the modal window by object name):
//   {"wait": true} or {"wait": "QMessageBox"}  until a modal window (of that class) is shown
//   {"type": TEXT, "to": NAME}       types the text as key presses (any script)
//   {"set": NAME, "text": TEXT}      sets a line edit's text as a program would (no typing,
//                                     so no completion pops up)
//   {"key": "Enter"|"Escape"|"Backspace"|"Tab"|"Space", "to": NAME?}  one key (default: the
//                                     focus widget)
//   {"click": NAME}                  a mouse click in the middle of the widget
//   {"clickButton": TEXT}            the same on the shown button with that text
//   {"clickRow": NAME, "row": N}     a click on row N of a list; "doubleClickRow" likewise
//   {"choose": NAME, "index": N}    makes item N of a combo box, or tab N of a tab widget, the
//                                     current one, as picking it does
//   {"close": true}                  closes the window as its close box does
//   {"dump": LABEL}                  the window and its named widgets' state
//   {"grab": PATH}                   the window's picture as PNG
//   {"colors": NAME, "label": L}     the colours of the widget's picture, with pixel counts
//   {"sleep": MS}
//   {"toolTip": true}                until a tooltip is shown, then its text as {"toolTip": T}
// A script that is not done within DIALOGDRIVER_TIMEOUT_MS (default 30000) ends the process
// with status 70, after an {"error": ...} line.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMetaEnum>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class Driver {
 public:
  Driver(QJsonArray steps, QString out) : steps_(std::move(steps)), out_(std::move(out)) {}

  void Start() {
    const int timeout = qEnvironmentVariableIsSet("DIALOGDRIVER_TIMEOUT_MS")
                            ? qEnvironmentVariableIntValue("DIALOGDRIVER_TIMEOUT_MS")
                            : 30000;
    QTimer::singleShot(timeout, qApp, [this] {
      Fail("script not done in time at step " + QString::number(next_));
    });
    Schedule(0);
  }

 private:
  void Schedule(int ms) {
    QTimer::singleShot(ms, qApp, [this] { Step(); });
  }

  void Write(const QJsonObject& line) {
    QFile file(out_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
  }

  [[noreturn]] void Fail(const QString& why) {
    Write({{"error", why}});
    std::fflush(nullptr);
    std::_Exit(70);
  }

  QWidget* Window() const { return QApplication::activeModalWidget(); }

  QWidget* Named(const QString& name) {
    QWidget* window = Window();
    if (window == nullptr) Fail("no modal window for " + name);
    if (window->objectName() == name) return window;
    auto* widget = window->findChild<QWidget*>(name);
    if (widget == nullptr) Fail("no widget " + name);
    return widget;
  }

  // A shown button of the window by its text (the standard dialogs' buttons have no names).
  QAbstractButton* ButtonOf(const QString& text) {
    for (auto* button : Window()->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->text() == text) return button;
    }
    Fail("no button " + text);
  }

  void Step() {
    if (next_ >= steps_.size()) return;
    const QJsonObject step = steps_.at(next_).toObject();
    if (step.contains("wait")) {
      QWidget* window = Window();
      const QString cls = step.value("wait").toString();
      if (window == nullptr || !window->isVisible() ||
          (!cls.isEmpty() && !window->inherits(cls.toLatin1().constData()))) {
        return Schedule(20);
      }
    }
    if (step.contains("toolTip") && !QToolTip::isVisible()) return Schedule(20);
    ++next_;
    // The next step is due before this one acts: an action may open a dialog of its own (a
    // warning box), whose modal loop runs the following steps.
    Schedule(step.contains("sleep")  ? step.value("sleep").toInt()
             : step.contains("wait") ? 50
                                     : 10);
    Perform(step);
  }

  void Perform(const QJsonObject& step) {
    if (step.contains("wait") || step.contains("sleep")) {
      return;
    } else if (step.contains("toolTip")) {
      Write({{"toolTip", QToolTip::text()}});
    } else if (step.contains("type")) {
      Type(step.value("to").toString(), step.value("type").toString());
    } else if (step.contains("set")) {
      auto* edit = qobject_cast<QLineEdit*>(Named(step.value("set").toString()));
      if (edit == nullptr) Fail("not a line edit");
      edit->setText(step.value("text").toString());
    } else if (step.contains("key")) {
      Key(step);
    } else if (step.contains("click")) {
      QTest::mouseClick(Named(step.value("click").toString()), Qt::LeftButton);
    } else if (step.contains("clickButton")) {
      QTest::mouseClick(ButtonOf(step.value("clickButton").toString()), Qt::LeftButton);
    } else if (step.contains("clickRow") || step.contains("doubleClickRow")) {
      ClickRow(step);
    } else if (step.contains("choose")) {
      Choose(step);
    } else if (step.contains("close")) {
      Window()->close();
    } else if (step.contains("dump")) {
      Dump(step.value("dump").toString());
    } else if (step.contains("grab")) {
      if (!Window()->grab().save(step.value("grab").toString(), "PNG")) Fail("grab not saved");
    } else if (step.contains("colors")) {
      Colors(step);
    } else {
      Fail("unknown step " + QJsonDocument(step).toJson(QJsonDocument::Compact));
    }
  }

  void Type(const QString& to, const QString& text) {
    QWidget* target = to.isEmpty() ? QApplication::focusWidget() : Named(to);
    if (target == nullptr) target = Window();
    for (int i = 0; i < text.size(); ++i) {
      // A character outside the basic plane travels as its two halves in one event.
      const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      const QString piece = text.mid(i, n);
      i += n - 1;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, piece);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, piece);
      QApplication::sendEvent(target, &press);
      QApplication::sendEvent(target, &release);
    }
  }

  void Key(const QJsonObject& step) {
    static const QMap<QString, Qt::Key> keys = {{"Enter", Qt::Key_Return},
                                                {"Escape", Qt::Key_Escape},
                                                {"Backspace", Qt::Key_Backspace},
                                                {"Tab", Qt::Key_Tab},
                                                {"Space", Qt::Key_Space}};
    const QString name = step.value("key").toString();
    if (!keys.contains(name)) Fail("unknown key " + name);
    const QString to = step.value("to").toString();
    QWidget* target = to.isEmpty() ? QApplication::focusWidget() : Named(to);
    if (target == nullptr) target = Window();
    QTest::keyClick(target, keys.value(name));
  }

  void Choose(const QJsonObject& step) {
    QWidget* widget = Named(step.value("choose").toString());
    const int index = step.value("index").toInt();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      if (index < 0 || index >= combo->count()) Fail("no such item");
      combo->setCurrentIndex(index);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
      if (index < 0 || index >= tabs->count()) Fail("no such tab");
      tabs->setCurrentIndex(index);
    } else {
      Fail("not a combo box or tab widget");
    }
  }

  void ClickRow(const QJsonObject& step) {
    const bool twice = step.contains("doubleClickRow");
    auto* list = qobject_cast<QListWidget*>(
        Named(step.value(twice ? "doubleClickRow" : "clickRow").toString()));
    if (list == nullptr) Fail("not a list");
    QListWidgetItem* item = list->item(step.value("row").toInt());
    if (item == nullptr) Fail("no such row");
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  static QJsonArray Rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

  static QJsonArray FlagNames(Qt::WindowFlags flags) {
    const QMetaEnum e = QMetaEnum::fromType<Qt::WindowType>();
    QJsonArray names;
    for (int i = 0; i < e.keyCount(); ++i) {
      const auto v = static_cast<unsigned>(e.value(i));
      // Single-bit hints only; the window types are several bits.
      if (v > 0xff && (v & (v - 1)) == 0 && (static_cast<unsigned>(flags) & v) == v) {
        names.append(e.key(i));
      }
    }
    return names;
  }

  // The texts of a tree's top rows (its first 50), and whether its columns show them whole:
  // each column's width beside its widest text, the header's length beside the view's.
  static void DescribeTree(const QTreeView& tree, QJsonObject& d) {
    const QAbstractItemModel* model = tree.model();
    if (model == nullptr) return;
    const QModelIndex root = tree.rootIndex();
    const int columns = model->columnCount(root);
    std::vector<int> widest(static_cast<size_t>(std::max(columns, 0)), 0);
    QJsonArray rows;
    for (int r = 0; r < std::min(model->rowCount(root), 50); ++r) {
      QJsonArray cells;
      for (int c = 0; c < columns; ++c) {
        const QString text = model->index(r, c, root).data().toString();
        cells.append(text);
        auto& w = widest[static_cast<size_t>(c)];
        w = std::max(w, tree.fontMetrics().horizontalAdvance(text));
      }
      rows.append(cells);
    }
    QJsonArray widths, textWidths;
    for (int c = 0; c < columns; ++c) {
      widths.append(tree.header()->sectionSize(c));
      textWidths.append(widest[static_cast<size_t>(c)]);
    }
    d["rows"] = rows;
    d["columnWidths"] = widths;
    d["textWidths"] = textWidths;
    d["headerLength"] = tree.header()->length();
    d["viewportWidth"] = tree.viewport()->width();
  }

  static QJsonObject Describe(QWidget* w) {
    QJsonObject d{{"class", w->metaObject()->className()},
                  {"enabled", w->isEnabled()},
                  {"visible", w->isVisible()},
                  {"styleSheet", w->styleSheet()},
                  {"geometry", Rect(w->geometry())},
                  {"inWindow", Rect(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()))},
                  {"toolTip", w->toolTip()}};
    if (auto* label = qobject_cast<QLabel*>(w)) {
      d["text"] = label->text();
      d["textFormat"] = static_cast<int>(label->textFormat());
      d["hasPixmap"] = !label->pixmap(Qt::ReturnByValue).isNull();
      d["alignment"] = static_cast<int>(label->alignment());
      d["wordWrap"] = label->wordWrap();
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      d["text"] = edit->text();
      d["maxLength"] = edit->maxLength();
      d["echoMode"] = static_cast<int>(edit->echoMode());
      d["hasFocus"] = edit->hasFocus();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      d["text"] = button->text();
      if (auto* push = qobject_cast<QPushButton*>(w)) d["default"] = push->isDefault();
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      QJsonArray items, selected;
      for (int i = 0; i < list->count(); ++i) {
        items.append(list->item(i)->text());
        if (list->item(i)->isSelected()) selected.append(i);
      }
      d["items"] = items;
      d["selected"] = selected;
      d["currentRow"] = list->currentRow();
      // Where each row is drawn, in the window's coordinates, and how wide its text is.
      QJsonArray rects, textWidths;
      for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        rects.append(Rect(QRect(list->viewport()->mapTo(w->window(), r.topLeft()), r.size())));
        textWidths.append(list->fontMetrics().horizontalAdvance(list->item(i)->text()));
      }
      d["rowRects"] = rects;
      d["textWidths"] = textWidths;
      d["viewportWidth"] = list->viewport()->width();
    } else if (auto* tree = qobject_cast<QTreeView*>(w)) {
      DescribeTree(*tree, d);
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
      d["text"] = text->toPlainText();
      d["readOnly"] = text->isReadOnly();
      d["html"] = text->toHtml();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      d["text"] = combo->currentText();
      QJsonArray items;
      for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
      d["items"] = items;
      d["currentIndex"] = combo->currentIndex();
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      d["currentIndex"] = tabs->currentIndex();
    } else if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
      d["currentIndex"] = stack->currentIndex();
    } else if (auto* box = qobject_cast<QDialogButtonBox*>(w)) {
      QJsonArray texts;
      for (QAbstractButton* b : box->buttons()) texts.append(b->text());
      d["buttons"] = texts;
    }
    return d;
  }

  void Dump(const QString& label) {
    QWidget* window = Window();
    if (window == nullptr) Fail("no modal window to dump");
    QJsonObject w = Describe(window);
    w["objectName"] = window->objectName();
    w["title"] = window->windowTitle();
    w["flags"] = static_cast<int>(window->windowFlags());
    w["flagNames"] = FlagNames(window->windowFlags());
    w["modal"] = window->isModal();
    w["hasIcon"] = !window->windowIcon().isNull();
    QWidget* focus = QApplication::focusWidget();
    w["focus"] = focus != nullptr ? focus->objectName() : QString();
    QJsonObject widgets;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (!child->objectName().isEmpty()) widgets[child->objectName()] = Describe(child);
    }
    Write({{"dump", label}, {"window", w}, {"widgets", widgets}});
  }

  void Colors(const QJsonObject& step) {
    QWidget* widget = Named(step.value("colors").toString());
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QMap<QString, int> counts;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        counts[QColor(image.pixel(x, y)).name()]++;
      }
    }
    QJsonObject c;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) c[it.key()] = it.value();
    Write({{"colors", step.value("label").toString()}, {"counts", c}});
  }

  QJsonArray steps_;
  QString out_;
  int next_ = 0;
};

void StartDriver() {
  const QString script = qEnvironmentVariable("DIALOGDRIVER_SCRIPT");
  const QString out = qEnvironmentVariable("DIALOGDRIVER_OUT");
  if (script.isEmpty() || out.isEmpty()) return;
  QFile file(script);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "dialogdriver: cannot read %s\n", qPrintable(script));
    std::_Exit(70);
  }
  const QJsonArray steps = QJsonDocument::fromJson(file.readAll()).array();
  // Lives as long as the process; the program never knows it is there.
  static std::unique_ptr<Driver> driver;
  driver = std::make_unique<Driver>(steps, out);
  driver->Start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
