/*
 * Describes the main settings window and handles its events. MForm() builds the controls and menus
 * and binds each command, by name, to a handler that reaches the window, the record and the help
 * through the services. Load copies the stored text into the box, and the save commands copy the
 * box back to the record; between the two, the box alone holds the edit. The About command loads a
 * second form and shows it modally.
 */
#include "settings/mform.h"

#include "forms/failure.h"
#include "settings/about.h"
#include "stored_text/record.h"

namespace tamsel::settings {

forms::FormDesc MForm(SettingsServices& services) {
  forms::FormDesc form;
  form.name = "MForm";
  form.caption = u"MainForm（設定画面）";
  form.clientWidth = 3060;
  form.clientHeight = 1470;
  form.border = forms::Border::FixedSingle;
  form.controlBox = true;
  form.minButton = false;
  form.maxButton = false;
  form.showInTaskbar = true;
  form.centred = true;
  form.background = forms::Rgb{255, 255, 255};
  form.icon = "tamsel";
  form.picture = "banner";

  // Labels take no focus; Text1 (0) holds it at start, then the buttons (2, 3).
  forms::ControlDesc label1 =
      forms::label("Label1", {120, 480, 2415, 255}, u"コピーする文字（最大５０文字）");
  label1.transparent = true;
  forms::ControlDesc text1 = forms::control("Text1", forms::ControlKind::TextBox, {120, 720, 2775, 270});
  text1.tabIndex = 0;
  text1.maxLength = kText1MaxLength;
  form.controls = {
      label1,
      text1,
      forms::button("Command1", {480, 1080, 1065, 255}, u"設定更新", 2),
      forms::button("Command2", {1680, 1080, 1065, 255}, u"閉じる", 3),
  };

  // Sen0 and Sen1 are the dash entries between commands and get no binding below. The other items
  // are bound by these names, so a renamed item needs its binding renamed too.
  form.menus = {
      forms::menu("mnuFile", u"ファイル(&F)",
                  {forms::item("mnuFileSetti", u"設定保存(&S)", forms::Key::F4), forms::item("Sen0", u"-"),
                   forms::item("mnuFileEnd", u"終了(&E)", forms::Key::F6)}),
      forms::menu("mnuHelp", u"ヘルプ(&H)",
                  {forms::item("mnuHelpView", u"ヘルプの表示(&V)", forms::Key::F1), forms::item("Sen1", u"-"),
                   forms::item("mnuHelpVer", u"バージョン(&A)", forms::Key::F2)}),
  };

  // Wraps a plain function as an event handler. `services` is captured by reference and must live
  // as long as the form does.
  auto bind = [&services](std::string source, forms::EventKind kind, void (*handler)(SettingsServices&)) {
    return forms::Binding{std::move(source), kind, [&services, handler](const forms::EventArgs&) { handler(services); }};
  };
  form.bindings = {
      bind("MForm", forms::EventKind::Load, Form_Load),
      bind("Command1", forms::EventKind::Click, Command1_Click),
      bind("Command2", forms::EventKind::Click, Command2_Click),
      bind("mnuFileSetti", forms::EventKind::Click, mnuFileSetti_Click),
      bind("mnuFileEnd", forms::EventKind::Click, mnuFileEnd_Click),
      bind("mnuHelpView", forms::EventKind::Click, mnuHelpView_Click),
      bind("mnuHelpVer", forms::EventKind::Click, mnuHelpVer_Click),
  };
  return form;
}

// The default appears only when no record exists; a stored empty text leaves the box empty. A
// record that cannot be read throws PlatformError out of this handler, as nothing here catches it.
void Form_Load(SettingsServices& services) {
  services.windows.setControlText("Text1", stored_text::readRecord(services.store, kDefaultText));
}

void Command1_Click(SettingsServices& services) {
  const Text text = services.windows.controlText("Text1");
  try {
    stored_text::writeRecord(services.store, text);
  } catch (const PlatformError& failure) {
    // Reported without ending: the edit stays in the box and can be saved again.
    services.windows.showMessage(failure.what(), MessageIcon::Error);
  }
}

void Command2_Click(SettingsServices& services) { services.windows.endNow(); }

// Goes through the button's handler, so a failed save is reported the same way from both.
void mnuFileSetti_Click(SettingsServices& services) { Command1_Click(services); }

void mnuFileEnd_Click(SettingsServices& services) { services.windows.endNow(); }

void mnuHelpView_Click(SettingsServices& services) {
  ErrorState error;
  error.clear();
  // One step: a failing part skips the rest of it, so the viewer is never
  // asked for a help whose place was not made.
  error.resumeNext([&] {
    // The handle is fetched first because the help is shown for this window; if fetching it fails,
    // showContents() is not reached.
    const std::uint32_t window = services.windows.windowHandle("MForm");
    services.help.showContents(window);
  });
  // The failure kept in `error` is shown only after the step has ended, and the message runs under
  // its own resumeNext().
  if (error.failed())
    resumeNext([&] { services.windows.showMessage(error.description(), MessageIcon::Warning); });
}

// showModal() is given only a name, so the form must be loaded under that name first.
void mnuHelpVer_Click(SettingsServices& services) {
  services.windows.load(frmAbout(services));
  services.windows.showModal(kAboutForm);
}

}  // namespace tamsel::settings
