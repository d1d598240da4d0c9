// The floor of the tray benchmark: the least a Qt Widgets program does to keep
// one icon in the system tray, with a clipboard holder beside it (floor_holder),
// since a resident that stamps needs one for the text to outlive it.
// tamseltray is measured against it in the same run.

#include "floor_tray.h"

int main(int argc, char** argv) {
  // Started first, as tamseltray starts its holder.
  if (!startFloorHolder()) return 1;
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return runWithTrayIcon();
}
