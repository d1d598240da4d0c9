# The Linux build of tamseltray: Qt 6 Widgets on X11, its icon through QSystemTrayIcon.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(tamseltray ${CMAKE_CURRENT_SOURCE_DIR}/main_qt.cpp)
target_link_libraries(tamseltray PRIVATE tamsel_tray tamsel_platform_qt)
tamsel_warnings(tamseltray)
