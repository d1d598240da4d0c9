#include "tray/form1.h"

#include <optional>
#include <utility>

#include "forms/failure.h"
#include "stored_text/stamp.h"
#include "tray/icon_message.h"
#include "tray/notify_record.h"

namespace tamsel::tray {

namespace {

constexpr char16_t kCr = u'\r';

// The exit command: the Unload steps as a procedure, then the end at once, so
// no second Unload follows.
void exitCommand(Services& services, Form1Data& data) {
  Form_Unload(services, data);
  services.windows.endNow();
}

}  // namespace

Text informationText() {
  Text text;
  for (const Text& piece : {Text(u"tamseltray Ver 1.00"), Text(u"Copyright (C) ViruZiva"),
                            Text(u"連絡先: ViruZiva サポート"), Text(u""),
                            Text(u"Tamselアプリケーションの"), Text(u"システム常駐部分です。")}) {
    text += piece;
    text += kCr;
  }
  return text;
}

float centredEdge(float screen, float window) {
  return static_cast<float>(static_cast<double>(screen) / 2.0 - static_cast<double>(window) / 2.0);
}

forms::FormDesc Form1(Services& services, Form1Data& data) {
  forms::FormDesc form;
  form.name = kForm1;
  form.caption = u"ViruZiva Sample";
  form.clientWidth = 3090;
  form.clientHeight = 1935;
  form.border = forms::Border::Sizable;
  form.controlBox = true;
  form.minButton = false;
  form.maxButton = false;
  form.showInTaskbar = true;
  // Start-up places it itself, by its own arithmetic.
  form.centred = false;
  form.icon = "tamseltray";

  // 2895 twips wide, to Label1's right edge, not 2415: in IPA P Gothic, which
  // stands in for MS P Gothic, "Tamsel Ver 1.20" at 15.75 pt fills 2415 twips
  // to the pixel at 96 DPI and overruns them at 144, where the label breaks
  // the line and shows "Tamsel Ver" alone. Its background is transparent.
  forms::ControlDesc label2 = forms::label("Label2", {120, 120, 2895, 375}, u"Tamsel Ver 1.20");
  label2.transparent = true;
  label2.font = forms::Font{u"ＭＳ Ｐゴシック", 15.75, 400, forms::kJapaneseCharset};
  // 1200 twips, not 1150: the Japanese faces that stand in for MS UI Gothic on
  // Linux and Wine (IPA P Gothic) space lines 13 px apart at 9 pt, not 12, and
  // the last of the six lines that show would be cut off.
  forms::ControlDesc label1 = forms::label("Label1", {120, 480, 2895, 1200}, u"Label1");
  label1.bordered = true;
  label1.align = forms::Align::Center;
  form.controls = {label2, label1, forms::button("Command1", {600, 1750, 1095, 375}, u"OK", 1),
                   forms::button("Command2", {1800, 1750, 1095, 375}, u"終了", 2)};

  form.menus = {forms::menu("mnuTray", u"右クリック",
                            {forms::item("mnuAbout", u"バージョン情報..."), forms::item("mnuLine", u"-"),
                             forms::item("mnuEnd", u"このソフトの終了")}),
                forms::item("mnuDbl", u"左ダブルクリック")};

  Services* s = &services;
  Form1Data* d = &data;
  form.bindings = {
      {kForm1, forms::EventKind::Load, [s, d](const forms::EventArgs&) { Form_Load(*s, *d); }},
      {kForm1, forms::EventKind::Unload, [s, d](const forms::EventArgs&) { Form_Unload(*s, *d); }},
      {kForm1, forms::EventKind::MouseMove,
       [s, d](const forms::EventArgs& args) { Form_MouseMove(*s, *d, args); }},
      {"Command1", forms::EventKind::Click, [s](const forms::EventArgs&) { Command1_Click(*s); }},
      {"Command2", forms::EventKind::Click, [s, d](const forms::EventArgs&) { Command2_Click(*s, *d); }},
      {"mnuEnd", forms::EventKind::Click, [s, d](const forms::EventArgs&) { mnuEnd_Click(*s, *d); }},
      {"mnuAbout", forms::EventKind::Click, [s](const forms::EventArgs&) { mnuAbout_Click(*s); }},
      {"mnuDbl", forms::EventKind::Click, [s](const forms::EventArgs&) { mnuDbl_Click(*s); }},
  };
  return form;
}

void Form_Load(Services& services, Form1Data& data) {
  if (services.instance.anotherRuns()) {
    // Started again by a user who cannot reach the running one: its icon may be gone.
    services.instance.askRunningToShowIcon();
    services.windows.endNow();
    return;
  }
  // The outer size while the menu bar is still shown.
  const ScreenMetrics screen = services.screen.metrics();
  const TwipSize outer = services.forms.outerSize(kForm1);
  const float top = centredEdge(screen.height, outer.height);
  const float left = centredEdge(screen.width, outer.width);
  services.forms.moveTo(kForm1, left, top);

  fillRecord(data.nid, services.icon.windowHandle(), services.icon.iconHandle("tamseltray"));
  fillTip(data.nid, services.icon.toSystemCodePage(kTipText));
  // A refusal is not an end: the icon is added again when the shell is back.
  services.icon.add(data.nid);

  services.forms.setCaption(kForm1, "Label1", informationText());
  services.forms.setVisible(kForm1, "", false);
  services.forms.setVisible(kForm1, "mnuTray", false);
  services.forms.setVisible(kForm1, "mnuDbl", false);
}

void Form_Unload(Services& services, Form1Data& data) {
  services.icon.remove(data.nid);
}

void Form_MouseMove(Services& services, Form1Data&, const forms::EventArgs& args) {
  // The pointer moving over the shown window is no command.
  if (!args.fromNotifyIcon) return;
  std::optional<std::int32_t> number;
  resumeNext([&] { number = iconMessageNumber(args.x, services.screen.metrics().twipsPerPixelX); });
  if (!number) return;
  switch (*number) {
    case kLeftDoubleClick:
      mnuDbl_Click(services);
      break;
    case kRightButtonDown:
      resumeNext([&] { services.icon.bringToForeground(); }, [&] { services.forms.letEventsRun(); },
                 [&] { services.forms.popUpMenu(kForm1, "mnuTray"); });
      break;
    case kRightDoubleClick:
      resumeNext([&] { services.forms.setVisible(kForm1, "mnuTray", false); },
                 [&] { services.forms.setVisible(kForm1, "", true); });
      break;
    default:
      break;
  }
}

void Command1_Click(Services& services) {
  services.forms.setVisible(kForm1, "", false);
}

void Command2_Click(Services& services, Form1Data& data) {
  exitCommand(services, data);
}

void mnuEnd_Click(Services& services, Form1Data& data) {
  exitCommand(services, data);
}

void mnuAbout_Click(Services& services) {
  resumeNext([&] { services.forms.setVisible(kForm1, "mnuTray", false); },
             [&] { services.forms.setVisible(kForm1, "", true); });
}

void mnuDbl_Click(Services& services) {
  // The sound tells whether the text went onto the clipboard.
  bool stamped = false;
  resumeNext(
      [&] {
        stored_text::stamp(services.store, services.clipboard);
        stamped = true;
      },
      [&] { services.sounds.play(stamped ? Sounds::Sound::Beep : Sounds::Sound::Error); });
}

void routeIconToForm1(Services& services, DeliverEvent deliver) {
  services.icon.listen([&services, deliver = std::move(deliver)](int mouseMessage) {
    float twipsPerPixel = 0;
    resumeNext([&] { twipsPerPixel = services.screen.metrics().twipsPerPixelX; });
    deliver(kForm1, forms::EventKind::MouseMove, iconNotification(mouseMessage, twipsPerPixel));
  });
}

}  // namespace tamsel::tray
