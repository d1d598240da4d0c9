# The Linux build of copy: Qt 6 Widgets on X11, with the clipboard holder.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(copy ${CMAKE_CURRENT_SOURCE_DIR}/main_qt.cpp)
target_link_libraries(copy PRIVATE tamsel_copier tamsel_platform_qt)
tamsel_warnings(copy)
