# The in-process cost of one stamp: the real key-file store and the X11 clipboard.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0>=2.66)
add_executable(stamp_bench ${CMAKE_CURRENT_LIST_DIR}/stamp_bench.cpp)
target_link_libraries(stamp_bench PRIVATE tamsel_stored_text tamsel_platform_qt X11::xcb X11::xcb_xfixes PkgConfig::GLIB)
tamsel_warnings(stamp_bench)

# The tray's double-click in process: Form1's real handler on the real store and clipboard.
add_executable(tray_bench ${CMAKE_CURRENT_LIST_DIR}/tray_bench.cpp)
target_link_libraries(tray_bench PRIVATE tamsel_tray tamsel_platform_qt X11::xcb)
tamsel_warnings(tray_bench)
