#include "platform/win32/win32_window_system.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "forms/failure.h"
#include "forms/twips.h"
#include "platform/win32/win32_form.h"
#include "platform/win32/win32_text.h"

namespace tamsel::win32 {

namespace {

// The windows a modal dialog disables, and gives back when it is gone.
struct ModalScope {
  HWND dialog;
  std::vector<HWND> disabled;
};

BOOL CALLBACK collectEnabled(HWND window, LPARAM data) {
  auto* scope = reinterpret_cast<ModalScope*>(data);
  if (window != scope->dialog && IsWindowVisible(window) && IsWindowEnabled(window)) scope->disabled.push_back(window);
  return TRUE;
}

}  // namespace

Win32WindowSystem::Win32WindowSystem(std::string programTitle) : title_(std::move(programTitle)) {}

Win32WindowSystem::~Win32WindowSystem() {
  loaded_.clear();
  if (secondaryOwner_) DestroyWindow(secondaryOwner_);
}

int Win32WindowSystem::run(const forms::FormDesc& startup) {
  // A start-up window that Load hides (the tray's) makes its controls only if it is ever shown.
  startup_ = std::make_unique<NativeForm>(startup, *this, nullptr, Controls::AtFirstShow);
  startup_->loadAndShow();
  MSG message{};
  BOOL got = 0;
  // The start-up window's end is the program's, also where a modal loop it closed in (a pop-up
  // menu's) took the quit message.
  while (!startupGone() && (got = GetMessageW(&message, nullptr, 0, 0)) > 0) handle(message);
  if (got < 0) return 1;
  return got == 0 ? static_cast<int>(message.wParam) : 0;
}

bool Win32WindowSystem::startupGone() const { return startup_ && !startup_->window(); }

void Win32WindowSystem::handle(MSG& message) {
  const HWND window = startup_ ? startup_->window() : nullptr;
  // Each top-level window's keys are its own: a dialog's F-keys are never the
  // start-up window's shortcuts.
  HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : window;
  if (root != window) {
    const bool ours = std::any_of(loaded_.begin(), loaded_.end(),
                                  [&](const Loaded& l) { return l.native->window() && l.native->window() == root; });
    if (!ours) root = window;
  }
  // Shortcuts first: they act wherever the focus is, in a text box too.
  if (window && root == window && startup_->accelerators() &&
      TranslateAcceleratorW(window, startup_->accelerators(), &message))
    return;
  if (root && IsDialogMessageW(root, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void Win32WindowSystem::letEventsRun() {
  MSG message{};
  while (!startupGone() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the loop in run() to see.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    handle(message);
  }
}

NativeForm& Win32WindowSystem::running(const std::string& form) const {
  if (NativeForm* other = form.empty() ? nullptr : loaded(form)) return *other;
  NativeForm& native = running();
  if (!form.empty() && form != native.name())
    throw PlatformError("win32: no window " + form + " is running");
  return native;
}

NativeForm* Win32WindowSystem::loaded(const std::string& form) const {
  for (const Loaded& entry : loaded_)
    if (entry.native->window() && entry.native->name() == form) return entry.native.get();
  return nullptr;
}

void Win32WindowSystem::sweep() {
  std::erase_if(loaded_, [](const Loaded& entry) { return !entry.native->window(); });
}

void Win32WindowSystem::load(const forms::FormDesc& form) {
  sweep();
  if (loaded(form.name)) throw PlatformError("win32: " + form.name + " is loaded already");
  // Owned by the start-up window: it stays above it, out of the taskbar, and
  // the system gives the activation back to it when the window goes.
  HWND owner = startup_ && startup_->window() ? startup_->window() : secondaryOwner_;
  if (!owner) {
    // Never shown; only owns, where there is no start-up window to.
    secondaryOwner_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    if (!secondaryOwner_)
      throw PlatformError(describeError("win32: cannot create the owner of " + form.name, GetLastError()));
    owner = secondaryOwner_;
  }
  Loaded entry{std::make_unique<forms::FormDesc>(form), nullptr};
  entry.native = std::make_unique<NativeForm>(*entry.desc, *this, owner);
  NativeForm& native = *entry.native;
  loaded_.push_back(std::move(entry));
  native.load();
}

void Win32WindowSystem::showModal(const std::string& form) {
  NativeForm* dialog = loaded(form);
  if (!dialog) throw PlatformError("win32: no window " + form + " is loaded");
  // No owner named: every other window of the program takes no input, its
  // shortcuts included, until the dialog is gone.
  ModalScope collect{dialog->window(), {}};
  EnumThreadWindows(GetCurrentThreadId(), &collectEnabled, reinterpret_cast<LPARAM>(&collect));
  for (HWND window : collect.disabled) EnableWindow(window, FALSE);
  // Enabled again before the dialog is destroyed: destroyed first, it would
  // leave the activation to another program.
  auto enableAgain = [disabled = collect.disabled] {
    for (HWND window : disabled) EnableWindow(window, TRUE);
  };
  dialog->setBeforeDestroy(enableAgain);
  dialog->show();
  MSG message{};
  // Until the dialog's window is destroyed, by its button or its close box.
  while (loaded(form) == dialog && !startupGone()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The program ends: the quit is for the main loop too.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    handle(message);
  }
  if (loaded(form) == dialog) dialog->close();
  enableAgain();
  if (startup_ && startup_->window()) SetForegroundWindow(startup_->window());
  sweep();
}

void Win32WindowSystem::unload(const std::string& form) {
  NativeForm* native = loaded(form);
  if (!native) throw PlatformError("win32: no window " + form + " is loaded");
  // Freed once no handler of it runs any more (by the modal show or the next load).
  native->close();
}

std::uint32_t Win32WindowSystem::windowHandle(const std::string& form) {
  const HWND window = running(form).window();
  if (!window) throw PlatformError("win32: the window " + form + " is gone");
  return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(window));
}

// Sizes and places on the screen are in the screen's twips, as Screen's
// metrics are: centring arithmetic on both gives whole screen pixels even in
// a window laid out at another DPI than the system's.
TwipSize Win32WindowSystem::outerSize(const std::string& form) {
  NativeForm& native = running(form);
  const SIZE pixels = native.outerSize();
  const Dpi dpi = screenDpi();
  return TwipSize{static_cast<float>(pixels.cx * forms::twipsPerPixel(dpi.x)),
                  static_cast<float>(pixels.cy * forms::twipsPerPixel(dpi.y))};
}

void Win32WindowSystem::moveTo(const std::string& form, float left, float top) {
  NativeForm& native = running(form);
  const Dpi dpi = screenDpi();
  native.moveTo(static_cast<int>(std::lround(left / forms::twipsPerPixel(dpi.x))),
                static_cast<int>(std::lround(top / forms::twipsPerPixel(dpi.y))));
}

void Win32WindowSystem::setVisible(const std::string& form, const std::string& item, bool visible) {
  running(form).setVisible(item, visible);
}

void Win32WindowSystem::setCaption(const std::string& form, const std::string& control, const Text& caption) {
  running(form).setControlText(control, caption);
}

void Win32WindowSystem::popUpMenu(const std::string& form, const std::string& menu) {
  NativeForm& native = running(form);
  // Its menus went with it.
  if (!native.window()) throw PlatformError("win32: the window " + form + " is gone");
  native.popUp(menu, popUpOwner_);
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

void Win32WindowSystem::silence() {
  if (startup_) startup_->silence();
  for (const Loaded& entry : loaded_)
    if (entry.native->window()) entry.native->silence();
}

void Win32WindowSystem::reportFailureAndEnd(const std::string& description) {
  // The message box runs its own loop: no timer or click may reach a handler,
  // in a loaded window either (a dialog stays enabled beside the box).
  silence();
  const std::wstring text = wideFromUtf8(description);
  const std::wstring title = wideFromUtf8(title_);
  MessageBoxW(startupWindow(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

}  // namespace tamsel::win32
