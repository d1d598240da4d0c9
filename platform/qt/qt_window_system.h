#pragma once

// The one window builder of the Qt build: any forms::FormDesc becomes a
// QWidget with its controls, events go to the bindings through
// forms::dispatch.
//
// Supports: windows without title bar (no caption, no control box), fixed
// size, no taskbar entry, centred placement, window icon; labels (font,
// transparent), buttons (font, focus by tab order, Space), timers; Load and
// Click and Timer events. Anything else fails with PlatformError when the
// window is built.

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "forms/platform.h"

namespace tamsel::qt {

class QtWindowSystem : public WindowSystem {
 public:
  // Starts the application on X11 (xcb): the clipboard is X11's. The command
  // line is not passed on: the programs read none.
  QtWindowSystem(const char* programPath, QString title);
  ~QtWindowSystem() override;

  int run(const forms::FormDesc& startup) override;
  [[noreturn]] void endNow() override;
  [[noreturn]] void reportFailureAndEnd(const std::string& description) override;

  // Builds the native window without showing it; throws PlatformError for a
  // description this builder cannot show faithfully.
  std::unique_ptr<QWidget> build(const forms::FormDesc& form);

  double dotsPerInch() const;

  // Every window built so far stops its timers, and no binding runs any
  // more: for the last message before the end.
  void silence();

 private:
  void fire(const forms::Handler& handler);

  int argc_ = 1;
  char* argv_[2];
  QString title_;
  std::unique_ptr<QApplication> app_;
  std::vector<QPointer<QWidget>> built_;
  bool silent_ = false;
};

}  // namespace tamsel::qt
