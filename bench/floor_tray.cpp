// The floor of the tray benchmark: the least a Qt Widgets program does to keep
// one icon in the system tray. tamseltray is measured against it in the same run.

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::gray);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip(QStringLiteral("floor"));
  icon.show();
  return application.exec();
}
