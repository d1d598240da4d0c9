#include "platform/win32/win32_window_system.h"

#include <cmath>
#include <utility>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/win32/win32_form.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

Win32WindowSystem::Win32WindowSystem(std::string programTitle) : title_(std::move(programTitle)) {}

Win32WindowSystem::~Win32WindowSystem() = default;

int Win32WindowSystem::run(const forms::FormDesc& startup) {
  startup_ = std::make_unique<NativeForm>(startup, *this);
  startup_->loadAndShow();
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) handle(message);
  return got < 0 ? 1 : static_cast<int>(message.wParam);
}

void Win32WindowSystem::handle(MSG& message) {
  const HWND window = startup_ ? startup_->window() : nullptr;
  // Shortcuts first: they act wherever the focus is, in a text box too.
  if (window && startup_->accelerators() && TranslateAcceleratorW(window, startup_->accelerators(), &message))
    return;
  if (window && IsDialogMessageW(window, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void Win32WindowSystem::letEventsRun() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the loop in run() to see.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    handle(message);
  }
}

NativeForm& Win32WindowSystem::running(const std::string& form) const {
  NativeForm& native = running();
  if (!form.empty() && form != native.name())
    throw PlatformError("win32: no window " + form + " is running");
  return native;
}

TwipSize Win32WindowSystem::outerSize(const std::string& form) {
  NativeForm& native = running(form);
  const SIZE pixels = native.outerSize();
  const double twips = forms::twipsPerPixel(native.dpi());
  return TwipSize{static_cast<float>(pixels.cx * twips), static_cast<float>(pixels.cy * twips)};
}

void Win32WindowSystem::moveTo(const std::string& form, float left, float top) {
  NativeForm& native = running(form);
  const double twips = forms::twipsPerPixel(native.dpi());
  native.moveTo(static_cast<int>(std::lround(left / twips)), static_cast<int>(std::lround(top / twips)));
}

void Win32WindowSystem::setVisible(const std::string& form, const std::string& item, bool visible) {
  running(form).setVisible(item, visible);
}

void Win32WindowSystem::setCaption(const std::string& form, const std::string& control, const Text& caption) {
  running(form).setControlText(control, caption);
}

void Win32WindowSystem::popUpMenu(const std::string& form, const std::string& menu) {
  running(form).popUp(menu, popUpOwner_);
}

void Win32WindowSystem::deliver(const std::string& source, forms::EventKind kind, const forms::EventArgs& args) {
  if (startup_ && startup_->window()) startup_->deliver(source, kind, args);
}

HWND Win32WindowSystem::startupWindow() const { return startup_ ? startup_->window() : nullptr; }

void Win32WindowSystem::endNow() {
  // Nothing of the program runs afterwards: no further message, no clean-up.
  ExitProcess(0);
}

NativeForm& Win32WindowSystem::running() const {
  if (!startup_) throw PlatformError("win32: no window is running");
  return *startup_;
}

Text Win32WindowSystem::controlText(const std::string& control) { return running().controlText(control); }

void Win32WindowSystem::setControlText(const std::string& control, const Text& text) {
  running().setControlText(control, text);
}

void Win32WindowSystem::showMessage(const std::string& text, MessageIcon icon) {
  const std::wstring body = wideFromUtf8(text);
  const std::wstring title = wideFromUtf8(title_);
  MessageBoxW(startupWindow(), body.c_str(), title.c_str(),
              MB_OK | (icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONEXCLAMATION));
}

void Win32WindowSystem::reportFailureAndEnd(const std::string& description) {
  // The message box runs its own loop: no timer or click may reach a handler.
  if (startup_) startup_->silence();
  const std::wstring text = wideFromUtf8(description);
  const std::wstring title = wideFromUtf8(title_);
  MessageBoxW(startupWindow(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

}  // namespace tamsel::win32
