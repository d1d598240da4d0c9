// The Qt window builder on a real X display: once silenced for the failure
// report, a window's timers stop and no binding runs, whatever the message
// box's event loop delivers.

#include "platform/qt/qt_window_system.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "limited_box.h"
#include "program_menus.h"
#include "settings/mform.h"
#include "ticking_form.h"
#include "tray/form1.h"
#include "tray_fakes.h"

namespace tamsel::qt {
namespace {

class QtWindowSystemTest : public ::testing::Test {
 protected:
  // One QApplication for the process.
  static void SetUpTestSuite() {
    windows = new QtWindowSystem("tamsel_contract_qt_tests", QStringLiteral("test"));
  }
  static void TearDownTestSuite() {
    delete windows;
    windows = nullptr;
  }
  static QtWindowSystem* windows;
};

QtWindowSystem* QtWindowSystemTest::windows = nullptr;

// Handles events until the condition holds or 10 s pass; whether it held.
template <typename Condition>
bool processEventsUntil(Condition condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

TEST_F(QtWindowSystemTest, SilencedWindowStopsItsTimersAndRunsNoBinding) {
  int ticks = 0;
  int clicks = 0;
  forms::FormDesc form = contract::tickingForm("FormT", ticks, clicks);
  form.border = forms::Border::FixedDialog;
  form.controlBox = false;

  std::unique_ptr<QWidget> window = windows->build(form);
  auto* command1 = window->findChild<QPushButton*>(QStringLiteral("Command1"));
  ASSERT_NE(command1, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return ticks >= 2; })) << "the 1 ms timer did not tick";
  command1->click();
  EXPECT_EQ(clicks, 1);

  windows->silence();
  for (const QTimer* each : window->findChildren<QTimer*>())
    EXPECT_FALSE(each->isActive()) << each->objectName().toStdString();
  const int ticksBefore = ticks;
  // A 1 ms timer of the test's own ticks where the window's would.
  int ours = 0;
  QTimer alongside;
  QObject::connect(&alongside, &QTimer::timeout, [&] { ++ours; });
  alongside.start(1);
  EXPECT_TRUE(processEventsUntil([&] { return ours >= 20; }));
  command1->click();
  EXPECT_EQ(ticks, ticksBefore);
  EXPECT_EQ(clicks, 1);
}

// Replacing a selection in a text over the limit (a record an outside writer
// made longer) takes nothing in, as the Windows box does, and never keeps the
// first half of a pair it replaced.
TEST_F(QtWindowSystemTest, ASelectionReplacedOverTheLimitNeverLeavesHalfAPair) {
  forms::FormDesc form;
  form.name = "FormL";
  form.caption = u"L";
  form.clientWidth = 4500;
  form.clientHeight = 750;
  form.border = forms::Border::FixedSingle;
  form.controls.push_back(contract::limitedBox({15, 15, 4200, 300}, 0));
  const Text over = u"😀" + Text(50, u'x');
  QString after;
  QTimer start;
  start.setSingleShot(true);
  QObject::connect(&start, &QTimer::timeout, [&] {
    windows->setControlText("Text1", over);
    QLineEdit* edit = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == QStringLiteral("FormL"))
        edit = top->findChild<QLineEdit*>(QStringLiteral("Text1"));
    if (edit) {
      edit->setSelection(0, 2);
      edit->insert(QString::fromUtf16(u"😁"));
      after = edit->text();
    }
    QCoreApplication::exit(0);
  });
  start.start(0);
  windows->run(form);
  EXPECT_TRUE(after.isValidUtf16());
  EXPECT_EQ(after.toStdString(), std::string(50, 'x'));
}

// The tray's information window: a sizable window whose menus are all hidden
// has no menu bar, and its bordered, centred label breaks lines at each CR.
TEST_F(QtWindowSystemTest, HiddenMenusLeaveNoBarAndALabelBreaksLinesAtEachCr) {
  forms::FormDesc form;
  form.name = "FormM";
  form.caption = u"M";
  form.clientWidth = 3090;
  form.clientHeight = 1935;
  form.border = forms::Border::Sizable;
  forms::ControlDesc label;
  label.name = "Label1";
  label.rect = {120, 480, 2895, 1150};
  label.caption = u"one\rtwo\r\rthree\r";
  label.bordered = true;
  label.align = forms::Align::Center;
  form.controls.push_back(label);
  form.menus.push_back(forms::MenuDesc{"mnuTray",
                                       u"右クリック",
                                       forms::Key::None,
                                       false,
                                       {forms::MenuDesc{"mnuEnd", u"終了", forms::Key::None, true, {}}}});

  std::unique_ptr<QWidget> window = windows->build(form);
  auto* bar = window->findChild<QMenuBar*>(QStringLiteral("menuBar"));
  auto* client = window->findChild<QWidget*>(QStringLiteral("client"));
  auto* shown = window->findChild<QLabel*>(QStringLiteral("Label1"));
  ASSERT_TRUE(bar && client && shown);
  EXPECT_FALSE(bar->isVisibleTo(window.get()));
  EXPECT_EQ(client->geometry(), QRect(0, 0, 206, 129));
  EXPECT_EQ(window->size(), QSize(206, 129));
  EXPECT_NE(window->minimumSize(), window->maximumSize()) << "sizable";
  EXPECT_EQ(shown->text(), QStringLiteral("one\ntwo\n\nthree\n"));
  EXPECT_TRUE(shown->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(shown->frameShape(), QFrame::Box);
  EXPECT_EQ(shown->indent(), 0) << "the text starts at the border, as on Windows";

  // The same window with its menu shown counts the bar in its outer size.
  form.menus[0].visible = true;
  std::unique_ptr<QWidget> withBar = windows->build(form);
  auto* client2 = withBar->findChild<QWidget*>(QStringLiteral("client"));
  EXPECT_GT(client2->y(), 0);
  EXPECT_EQ(withBar->height(), 129 + client2->y());
}

// The programs' menus as the built window holds them (program_menus.h).
TEST_F(QtWindowSystemTest, TheProgramsMenusShowTheirItemsInOrder) {
  contract::ProgramMenus menus;
  for (const auto& c : menus.cases()) {
    SCOPED_TRACE(c.program);
    std::unique_ptr<QWidget> window = windows->build(c.desc);
    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("menuBar"));
    ASSERT_NE(bar, nullptr);
    std::vector<std::u16string> lines;
    for (QAction* title : bar->actions()) {
      lines.push_back(title->text().toStdU16String());
      for (QAction* item : title->menu()->actions()) {
        const QString shortcut = item->shortcut().toString();
        const QString line = QStringLiteral("  ") +
                             (item->isSeparator() ? QStringLiteral("-") : item->text()) +
                             (shortcut.isEmpty() ? QString() : QStringLiteral("\t") + shortcut);
        lines.push_back(line.toStdU16String());
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// A window whose menu bar is too narrow for its three menus.
forms::FormDesc narrowMenuBarForm() {
  forms::FormDesc form;
  form.name = "FormN";
  form.caption = u"N";
  form.clientWidth = 600;  // 40 pixels: no room for three menus
  form.clientHeight = 600;
  for (const char* name : {"mnuA", "mnuB", "mnuC"})
    form.menus.push_back(
        forms::MenuDesc{name,
                        u"メニュー(&M)",
                        forms::Key::None,
                        true,
                        {forms::MenuDesc{std::string(name) + "Item", u"項目", forms::Key::None, true, {}}}});
  return form;
}

// Shows the window; its menu bar's extension button once shown, else null.
QToolButton* shownExtensionButton(QWidget& window) {
  window.show();
  auto* bar = window.findChild<QMenuBar*>(QStringLiteral("menuBar"));
  QToolButton* extension = bar ? bar->findChild<QToolButton*>() : nullptr;
  if (!extension || !processEventsUntil([&] { return extension->isVisible(); })) return nullptr;
  return extension;
}

// The extension button's icon is loaded only when drawn, and is the style's.
TEST_F(QtWindowSystemTest, AMenuBarTooNarrowForItsMenusShowsTheStylesExtensionIcon) {
  std::unique_ptr<QWidget> window = windows->build(narrowMenuBarForm());
  QToolButton* extension = shownExtensionButton(*window);
  ASSERT_TRUE(extension) << "no extension button shown: the menus fit after all";
  const QImage drawn = extension->icon().pixmap(QSize(16, 16)).toImage();
  // What the platform's style itself draws there.
  const auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_TRUE(proxy);
  const QImage style = proxy->baseStyle()
                           ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                           .pixmap(QSize(16, 16))
                           .toImage();
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(drawn, style);
  EXPECT_FALSE(extension->grab().isNull());
}

// A suite of its own, with its own application: the test replaces the style.
class QtWindowSystemStyleTest : public QtWindowSystemTest {};

// Another style set later (QApplication::setStyle, by the program or a plug-in)
// deletes the one the extension button's icon was made with; drawn only then,
// that icon is the style's in use.
TEST_F(QtWindowSystemStyleTest, AnExtensionIconFirstDrawnAfterTheStyleIsReplacedIsTheNewStyles) {
  std::unique_ptr<QWidget> window = windows->build(narrowMenuBarForm());
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
  QToolButton* extension = shownExtensionButton(*window);
  ASSERT_TRUE(extension) << "no extension button shown: the menus fit after all";
  const QImage drawn = extension->icon().pixmap(QSize(16, 16)).toImage();
  const QImage style = QApplication::style()
                           ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                           .pixmap(QSize(16, 16))
                           .toImage();
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(drawn, style);
  EXPECT_FALSE(extension->grab().isNull());
}

}  // namespace
}  // namespace tamsel::qt
