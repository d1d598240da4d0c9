// The numbers of the programs' icons and pictures, read by the resource scripts
// and by the Win32 window builder (plain #defines: windres reads this too).
// Numbered, not named: Explorer shows the first icon group of a program file,
// named groups come before numbered ones, and so each program's own icon has
// the lowest number in its file.
#pragma once

#define TAMSEL_ICON_TAMSEL 1
#define TAMSEL_ICON_TAMSELTRAY 2
#define TAMSEL_ICON_COPY 3
#define TAMSEL_ICON_ABOUT 10
#define TAMSEL_BITMAP_BANNER 20
