#pragma once

#include <xcb/xcb.h>

#include <initializer_list>
#include <vector>

namespace tamsel::x11 {

// Interns the atoms in one round trip, in the order given; XCB_ATOM_NONE for
// any the server did not answer.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* connection, std::initializer_list<const char*> names);

}  // namespace tamsel::x11
