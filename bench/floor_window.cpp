// The floor of the start-up benchmark: the least a Qt Widgets program does to show a window.
// The copier is measured against this, start to mapped, in the same run.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  QLabel label(QStringLiteral("floor"), &window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(&label);
  window.show();
  return application.exec();
}
