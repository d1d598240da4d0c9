#pragma once

// The tray resident: one icon in the notification area, and Form1, the
// information window that stays hidden until the user asks for it.

#include <functional>
#include <string>

#include "forms/desktop.h"
#include "forms/form.h"
#include "forms/platform.h"

namespace tamsel::tray {

struct Services {
  SettingsStore& store;
  Clipboard& clipboard;
  WindowSystem& windows;
  WindowOperations& forms;
  NotifyIcon& icon;
  SingleInstance& instance;
  Sounds& sounds;
  Screen& screen;
};

// What the window keeps: the icon's record, all zero until start-up fills it.
struct Form1Data {
  NotifyIconRecord nid{};
};

inline constexpr char kForm1[] = "Form1";

// The caption of Label1: five pieces, each ending in CR (13), one more CR after the third.
Text informationText();

// A window edge that centres `window` on `screen` (both twips): halves in
// double precision, the difference kept as a single-precision value.
float centredEdge(float screen, float window);

// Sends the icon's notifications to Form1's MouseMove, as the shell's callback
// would: `deliver` is the window system's way of raising an event.
using DeliverEvent = std::function<void(const std::string& source, forms::EventKind kind, const forms::EventArgs& args)>;
void routeIconToForm1(Services& services, DeliverEvent deliver);

// Form1 with its controls, menus and handlers bound to `services` and `data`.
forms::FormDesc Form1(Services& services, Form1Data& data);

void Form_Load(Services& services, Form1Data& data);
void Form_Unload(Services& services, Form1Data& data);
void Form_MouseMove(Services& services, Form1Data& data, const forms::EventArgs& args);
void Command1_Click(Services& services);
void Command2_Click(Services& services, Form1Data& data);
void mnuEnd_Click(Services& services, Form1Data& data);
void mnuAbout_Click(Services& services);
void mnuDbl_Click(Services& services);

}  // namespace tamsel::tray
