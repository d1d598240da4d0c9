# Start-to-mapped benchmark: the floor program and the tool that times a program's first map.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
find_package(X11 REQUIRED)

add_executable(floor_window ${CMAKE_CURRENT_LIST_DIR}/floor_window.cpp)
target_link_libraries(floor_window PRIVATE Qt6::Widgets)
tamsel_warnings(floor_window)

add_executable(mapwait ${CMAKE_CURRENT_LIST_DIR}/mapwait.cpp)
if(NOT TARGET X11::xcb)
  message(FATAL_ERROR "mapwait needs libxcb (package libxcb1-dev)")
endif()
target_link_libraries(mapwait PRIVATE X11::xcb)
tamsel_warnings(mapwait)

# The floor of the tray benchmark: one QSystemTrayIcon, and a clipboard holder beside it.
add_executable(floor_holder ${CMAKE_CURRENT_LIST_DIR}/floor_holder.cpp)
target_link_libraries(floor_holder PRIVATE X11::xcb)
tamsel_warnings(floor_holder)
add_executable(floor_tray ${CMAKE_CURRENT_LIST_DIR}/floor_tray.cpp)
target_link_libraries(floor_tray PRIVATE Qt6::Widgets)
add_dependencies(floor_tray floor_holder)
tamsel_warnings(floor_tray)
# The same, doing Form1's Load's job at start: a hidden window's menu bar with two Japanese titles sized.
find_package(Fontconfig REQUIRED)
add_executable(floor_tray_sized ${CMAKE_CURRENT_LIST_DIR}/floor_tray_sized.cpp)
target_link_libraries(floor_tray_sized PRIVATE Qt6::Widgets Fontconfig::Fontconfig)
add_dependencies(floor_tray_sized floor_holder)
tamsel_warnings(floor_tray_sized)

# The floor of the settings window's start-up: the same window by hand, with its icon and banner.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLOOR_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(floor_mform ${CMAKE_CURRENT_LIST_DIR}/floor_mform.cpp)
target_link_libraries(floor_mform PRIVATE Qt6::Widgets PkgConfig::FLOOR_GLIB)
set(floor_pictures ${CMAKE_SOURCE_DIR}/resources/generated)
qt_add_resources(floor_mform floor_mform_pictures PREFIX /floor BASE ${floor_pictures}
                 FILES ${floor_pictures}/tamsel-32.png ${floor_pictures}/tamsel-16.png ${floor_pictures}/banner.png)
tamsel_warnings(floor_mform)
