#include "platform/fake/fake_platform.h"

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

void FakeWindowSystem::fire(const std::string& source, forms::EventKind kind,
                            const forms::EventArgs& args) {
  if (ended || !shown) return;
  const forms::Binding* binding = shown->find(source, kind);
  if (!binding) return;
  delivered.push_back(source + "." + forms::eventName(kind));
  forms::dispatch(*this, binding->handler, args);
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
