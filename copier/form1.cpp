/*
 * Describes a notice window as plain data and supplies the two handlers bound to it. Form1 only
 * fills in the description; the timer's handler stamps the stored text and then asks for the end,
 * while the button's handler asks for the end without stamping.
 */
#include "copier/form1.h"

#include "forms/failure.h"
#include "stored_text/stamp.h"

namespace tamsel::copier {

namespace {

forms::Font msPGothic12(int weight) {
  return forms::Font{u"ＭＳ Ｐゴシック", 12, weight, forms::kJapaneseCharset};
}

}  // namespace

forms::FormDesc Form1(Services& services) {
  forms::FormDesc form;
  form.name = "Form1";
  form.caption = u"";
  form.clientWidth = 3315;
  form.clientHeight = 1665;
  form.border = forms::Border::FixedDialog;
  form.controlBox = false;
  form.minButton = false;
  form.maxButton = false;
  form.showInTaskbar = false;
  form.centred = true;
  form.icon = "copy";

  forms::ControlDesc label =
      forms::label("Label1", {360, 360, 2655, 495}, u"クリップボードにデータをコピーします。");
  label.font = msPGothic12(700);
  label.transparent = true;

  forms::ControlDesc button = forms::button("Command1", {1620, 1080, 1215, 375}, u"中止", 0);
  button.font = msPGothic12(400);

  forms::ControlDesc timer = forms::control("Timer1", forms::ControlKind::Timer, {});
  timer.intervalMs = kTimer1IntervalMs;
  timer.enabled = true;

  form.controls = {label, button, timer};
  // The lambdas hold a reference to services, so it must outlive the returned description and any
  // copy of its bindings.
  form.bindings = {
      {"Timer1", forms::EventKind::Timer, [&services](const forms::EventArgs&) { Timer1_Timer(services); }},
      {"Command1", forms::EventKind::Click, [&services](const forms::EventArgs&) { Command1_Click(services); }},
  };
  return form;
}

void Timer1_Timer(Services& services) {
  // Two separate steps, in this order: the text has to be stamped before endNow is called.
  resumeNext([&] { stored_text::stamp(services.store, services.clipboard); },
             [&] { services.windows.endNow(); });
}

void Command1_Click(Services& services) { services.windows.endNow(); }

}  // namespace tamsel::copier
