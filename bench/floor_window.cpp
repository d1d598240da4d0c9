// The floor of the start-up benchmark: the least a Qt Widgets program does to show a window
// with a label. The programs are measured against this, start to mapped, in the same run.
// The label has a Japanese word, in the default font, because every window measured shows
// Japanese: finding and loading a Japanese face is the platform's cost, not the programs'.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  QLabel label(QStringLiteral("floor 床"), &window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(&label);
  window.show();
  return application.exec();
}
