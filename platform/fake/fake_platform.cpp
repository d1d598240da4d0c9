#include "platform/fake/fake_platform.h"

#include <iterator>

#include "forms/failure.h"

namespace tamsel::fake {

std::optional<Text> FakeSettingsStore::read(const RecordName& name) {
  ++reads;
  auto it = entries_.find({name.application, name.section, name.key});
  if (it == entries_.end()) return std::nullopt;
  if (unreadable) throw PlatformError("fake: the record cannot be read");
  return it->second;
}

void FakeSettingsStore::write(const RecordName& name, const Text& value) {
  ++writes;
  if (unwritable) throw PlatformError("fake: the record cannot be written");
  entries_[{name.application, name.section, name.key}] = value;
}

Clipboard::Result FakeClipboard::replaceText(const Text& text) {
  ++attempts;
  if (broken) throw PlatformError("fake: the clipboard failed");
  if (busyAttempts != 0) {
    if (busyAttempts > 0) --busyAttempts;
    return Result::Busy;
  }
  content = text;
  return Result::Done;
}

int FakeWindowSystem::run(const forms::FormDesc& startup) {
  shown = startup;
  now_ = 0;
  texts.clear();
  for (const auto& control : startup.controls)
    if (control.kind != forms::ControlKind::Timer && control.kind != forms::ControlKind::Image)
      texts[control.name] = control.caption;
  fire(startup.name, forms::EventKind::Load);
  return 0;
}

void FakeWindowSystem::endNow() { ended = true; }

void FakeWindowSystem::reportFailureAndEnd(const std::string& description) {
  failureReports.push_back(description);
  ended = true;
}

Text FakeWindowSystem::controlText(const std::string& control) {
  auto it = texts.find(control);
  if (it == texts.end()) throw PlatformError("fake: no control " + control + " with a text");
  return it->second;
}

void FakeWindowSystem::setControlText(const std::string& control, const Text& text) {
  auto it = texts.find(control);
  if (it == texts.end()) throw PlatformError("fake: no control " + control + " with a text");
  it->second = text;
}

void FakeWindowSystem::showMessage(const std::string& text, MessageIcon icon) {
  messages.push_back({text, icon});
}

void FakeWindowSystem::load(const forms::FormDesc& form) {
  windowLog.push_back("load " + form.name);
  if (loaded.count(form.name)) throw PlatformError("fake: " + form.name + " is loaded already");
  Loaded& entry = loaded[form.name];
  entry.desc = form;
  for (const auto& control : form.controls)
    if (control.kind == forms::ControlKind::Label || control.kind == forms::ControlKind::Button)
      entry.texts[control.name] = control.caption;
  fireOn(form.name, form.name, forms::EventKind::Load);
}

void FakeWindowSystem::showModal(const std::string& form) {
  windowLog.push_back("showModal " + form);
  auto it = loaded.find(form);
  if (it == loaded.end()) throw PlatformError("fake: no window " + form + " is loaded");
  it->second.modal = true;
  ++modal_;
  if (whileModal) whileModal(form);
  --modal_;
  if (loaded.count(form)) throw PlatformError("fake: " + form + " was never unloaded; the show would not return");
  windowLog.push_back("returned " + form);
}

void FakeWindowSystem::unload(const std::string& form) {
  windowLog.push_back("unload " + form);
  if (!loaded.erase(form)) throw PlatformError("fake: no window " + form + " is loaded");
}

void FakeWindowSystem::setCaption(const std::string& form, const std::string& control, const Text& caption) {
  auto window = loaded.find(form);
  std::map<std::string, Text>* captions = nullptr;
  if (window != loaded.end())
    captions = &window->second.texts;
  else if (shown && shown->name == form)
    captions = &texts;
  if (!captions) throw PlatformError("fake: no window " + form);
  auto it = captions->find(control);
  if (it == captions->end()) throw PlatformError("fake: " + form + " has no control " + control + " with a caption");
  it->second = caption;
}

std::uint32_t FakeWindowSystem::windowHandle(const std::string& form) {
  if (!handleFailure.empty()) throw PlatformError(handleFailure);
  if (shown && shown->name == form) return startupHandle;
  auto it = loaded.find(form);
  if (it == loaded.end()) throw PlatformError("fake: no window " + form + " is built");
  return startupHandle + 1 + static_cast<std::uint32_t>(std::distance(loaded.begin(), it));
}

void FakeWindowSystem::fireOn(const std::string& form, const std::string& source, forms::EventKind kind,
                              const forms::EventArgs& args) {
  if (ended) return;
  auto it = loaded.find(form);
  if (it == loaded.end()) return;
  // A copy: the handler may unload the window it runs on.
  const forms::FormDesc desc = it->second.desc;
  const forms::Binding* binding = desc.find(source, kind);
  if (!binding) return;
  delivered.push_back(form + "." + source + "." + forms::eventName(kind));
  forms::dispatch(*this, binding->handler, args);
}

void FakeWindowSystem::fire(const std::string& source, forms::EventKind kind,
                            const forms::EventArgs& args) {
  if (ended || !shown || modal_ > 0) return;
  const forms::Binding* binding = shown->find(source, kind);
  if (!binding) return;
  delivered.push_back(source + "." + forms::eventName(kind));
  forms::dispatch(*this, binding->handler, args);
}

Text FakeProgram::startupFolder() {
  calls.push_back("startupFolder");
  if (noFolder) throw PlatformError("fake: the program's folder is unknown");
  return folder;
}

ProgramVersion FakeProgram::version() {
  calls.push_back("version");
  return numbers;
}

std::string FakeProgram::toSystemCodePage(const Text& text) {
  calls.push_back("toSystemCodePage");
  std::string bytes;
  for (char16_t unit : text) {
    if (unit >= 0x80) throw PlatformError("fake: the text has characters the system code page (ASCII) lacks");
    bytes += static_cast<char>(unit);
  }
  return bytes;
}

bool FakeProgram::winHelp(std::uint32_t window, const std::string& file, std::uint32_t command, std::uint32_t data) {
  calls.push_back("winHelp");
  if (unbound) throw PlatformError("fake: WinHelpA cannot be bound from user32");
  helpCalls.push_back({window, file, command, data});
  return true;
}

void FakeWindowSystem::elapse(int milliseconds) {
  if (!shown) return;
  const int until = now_ + milliseconds;
  for (;;) {
    // The next tick of any enabled timer that falls within the window.
    int next = until + 1;
    const forms::ControlDesc* due = nullptr;
    for (const auto& control : shown->controls) {
      if (control.kind != forms::ControlKind::Timer || !control.enabled || control.intervalMs <= 0)
        continue;
      const int tick = (now_ / control.intervalMs + 1) * control.intervalMs;
      if (tick < next) {
        next = tick;
        due = &control;
      }
    }
    if (!due) break;
    now_ = next;
    fire(due->name, forms::EventKind::Timer);
  }
  now_ = until;
}

}  // namespace tamsel::fake
