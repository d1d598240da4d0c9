# The Windows build of tamsel: a static i686 GUI program with its icons,
# banner, version information and manifest linked in from the resource script.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
add_executable(tamsel WIN32
  ${CMAKE_CURRENT_SOURCE_DIR}/main_win32.cpp
  ${CMAKE_SOURCE_DIR}/resources/win32/tamsel.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/win32/tamsel.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/generated/tamsel.ico;${CMAKE_SOURCE_DIR}/resources/generated/about.ico;${CMAKE_SOURCE_DIR}/resources/generated/banner.bmp;${CMAKE_SOURCE_DIR}/resources/win32/tamsel.manifest;${CMAKE_SOURCE_DIR}/resources/win32/resource_ids.h;${CMAKE_CURRENT_BINARY_DIR}/generated/tamsel_version.h")
target_link_libraries(tamsel PRIVATE tamsel_settings tamsel_platform_win32)
tamsel_warnings(tamsel)
