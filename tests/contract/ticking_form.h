#pragma once

// A form shared by the builders' own tests.

#include <string>

#include "forms/form.h"

namespace tamsel::contract {

// A window of a 1 ms timer and a button, each counted by its binding: what a
// silenced window must no longer run.
inline forms::FormDesc tickingForm(const std::string& name, int& ticks, int& clicks) {
  forms::FormDesc form;
  form.name = name;
  form.clientWidth = 1500;
  form.clientHeight = 750;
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
  form.bindings.push_back(
      {"Timer1", forms::EventKind::Timer, [&ticks](const forms::EventArgs&) { ++ticks; }});
  form.bindings.push_back(
      {"Command1", forms::EventKind::Click, [&clicks](const forms::EventArgs&) { ++clicks; }});
  return form;
}

}  // namespace tamsel::contract
