# The Linux build of tamsel: Qt 6 Widgets on X11.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(tamsel ${CMAKE_CURRENT_SOURCE_DIR}/main_qt.cpp)
target_link_libraries(tamsel PRIVATE tamsel_settings tamsel_platform_qt)
tamsel_warnings(tamsel)
