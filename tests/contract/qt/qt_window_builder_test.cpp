// The window builder suite on the Qt window system, on the private Xvfb: the
// real run() and its event loop, typed characters as the key events the xcb
// plugin delivers, a paste of what xclip offers on the X11 clipboard through
// the line edit's own Ctrl+V, an input method's commit, and F-keys pressed on
// the X server by xdotool.

#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>
#include <memory>

#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window_system.h"
#include "window_builder_contract.h"

namespace tamsel::contract {
namespace {

// Handles events until the condition holds or 10 s pass; whether it held.
template <typename Condition>
bool processEventsUntil(Condition condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

std::string xdotoolName(forms::Key key) {
  switch (key) {
    case forms::Key::None:
      break;
    case forms::Key::F1:
      return "F1";
    case forms::Key::F2:
      return "F2";
    case forms::Key::F4:
      return "F4";
    case forms::Key::F6:
      return "F6";
  }
  return "";
}

// Counts the key releases that reach the application, so a press is known
// to be handled.
class ReleaseCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && watched->isWidgetType()) ++releases;
    return QObject::eventFilter(watched, event);
  }
  int releases = 0;
};

class QtWindowBuilderEnvironment : public WindowBuilderEnvironment {
 public:
  // One QApplication at a time: each test has its own.
  QtWindowBuilderEnvironment() : windows_("tamsel_contract_qt_tests", QStringLiteral("contract")) {}

  void run(const forms::FormDesc& form, const std::function<void()>& whileShown) override {
    // Started by run()'s own event loop, once the window is shown; gone with
    // this scope if the build is refused.
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
      window_ = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QString::fromStdString(form.name)) window_ = top;
      if (window_)
        whileShown();
      else
        ADD_FAILURE() << "no window " << form.name;
      window_ = nullptr;
      QCoreApplication::exit(0);
    });
    start.start(0);
    windows_.run(form);
  }

  WindowSystem& windows() override { return windows_; }
  WindowOperations& operations() override { return windows_; }

  bool anyWindow() override { return !QApplication::topLevelWidgets().isEmpty(); }

  void type(const std::string& box, const Text& text, At at) override {
    QLineEdit* edit = placeCaret(box, at);
    const QString units = qt::toQString(text);
    for (qsizetype i = 0; i < units.size(); ++i) {
      // A character outside the BMP comes in one event, as a pair.
      const qsizetype length = units[i].isHighSurrogate() && i + 1 < units.size() ? 2 : 1;
      const QString character = units.mid(i, length);
      i += length - 1;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
      QCoreApplication::sendEvent(edit, &press);
      QCoreApplication::sendEvent(edit, &release);
    }
  }

  void paste(const std::string& box, const Text& text, At at) override {
    FILE* pipe = popen("xclip -i -selection clipboard", "w");
    ASSERT_NE(pipe, nullptr);
    const QByteArray bytes = qt::toQString(text).toUtf8();
    fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), pipe);
    ASSERT_EQ(pclose(pipe), 0);
    // xclip serves from a process of its own once it holds the selection.
    ASSERT_TRUE(processEventsUntil([&] {
      return QGuiApplication::clipboard()->text() == qt::toQString(text);
    })) << "xclip does not serve the text";
    QLineEdit* edit = placeCaret(box, at);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QCoreApplication::sendEvent(edit, &press);
  }

  void commit(const std::string& box, const Text& text, At at) override {
    QLineEdit* edit = placeCaret(box, at);
    QInputMethodEvent event;
    event.setCommitString(qt::toQString(text));
    QCoreApplication::sendEvent(edit, &event);
  }

  void press(forms::Key key) override {
    auto* edit = window_->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // No window manager on this display: the window takes the X focus itself.
    window_->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window_->isActiveWindow() && edit->hasFocus(); }))
        << "the text box has no focus";
    ReleaseCounter counter;
    qApp->installEventFilter(&counter);
    const std::string command = "xdotool key " + xdotoolName(key);
    EXPECT_EQ(system(command.c_str()), 0) << command;
    EXPECT_TRUE(processEventsUntil([&] { return counter.releases > 0; })) << "the key did not arrive";
    qApp->removeEventFilter(&counter);
  }

  std::vector<Text> menuBar() override {
    std::vector<Text> shown;
    auto* bar = window_->findChild<QMenuBar*>();
    if (!bar || !bar->isVisibleTo(window_)) return shown;
    for (QAction* action : bar->actions())
      if (action->isVisible()) shown.push_back(qt::fromQString(action->text()));
    return shown;
  }

 private:
  // The running window's box, the caret at the end of its text.
  QLineEdit* placeCaret(const std::string& box, At at) {
    auto* edit = window_->findChild<QLineEdit*>(QString::fromStdString(box));
    EXPECT_NE(edit, nullptr) << box;
    if (at == At::OverAll) {
      // As Ctrl+A does.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
      QCoreApplication::sendEvent(edit, &press);
      EXPECT_EQ(edit->selectedText(), edit->text()) << "Ctrl+A did not select the whole text";
    } else {
      edit->end(false);
    }
    return edit;
  }

  qt::QtWindowSystem windows_;
  QWidget* window_ = nullptr;
};

std::unique_ptr<WindowBuilderEnvironment> makeQtBuilder() {
  return std::make_unique<QtWindowBuilderEnvironment>();
}

INSTANTIATE_TEST_SUITE_P(Qt, WindowBuilderContract, ::testing::Values(&makeQtBuilder));

}  // namespace
}  // namespace tamsel::contract
