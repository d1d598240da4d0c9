// The Qt window builder on a real X display: once silenced for the failure
// report, a window's timers stop and no binding runs, whatever the message
// box's event loop delivers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/qt/qt_window_system.h"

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
  forms::FormDesc form;
  form.name = "FormT";
  form.clientWidth = 1500;
  form.clientHeight = 750;
  form.border = forms::Border::FixedDialog;
  form.controlBox = false;
  forms::ControlDesc timer;
  timer.name = "Timer1";
  timer.kind = forms::ControlKind::Timer;
  timer.intervalMs = 1;
  form.controls.push_back(timer);
  forms::ControlDesc button;
  button.name = "Command1";
  button.kind = forms::ControlKind::Button;
  button.rect = {15, 15, 600, 300};
  button.caption = u"中止";
  button.tabIndex = 0;
  form.controls.push_back(button);
  int ticks = 0;
  int clicks = 0;
  form.bindings.push_back({"Timer1", forms::EventKind::Timer, [&](const forms::EventArgs&) { ++ticks; }});
  form.bindings.push_back({"Command1", forms::EventKind::Click, [&](const forms::EventArgs&) { ++clicks; }});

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

}  // namespace
}  // namespace tamsel::qt
