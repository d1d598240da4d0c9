# The Windows build of tamseltray: a static i686 GUI program with its icon,
# version information and manifest linked in from the resource script.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
add_executable(tamseltray WIN32
  ${CMAKE_CURRENT_SOURCE_DIR}/main_win32.cpp
  ${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/generated/tamseltray.ico;${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.manifest;${CMAKE_SOURCE_DIR}/resources/win32/resource_ids.h")
target_link_libraries(tamseltray PRIVATE tamsel_tray tamsel_platform_win32)
tamsel_warnings(tamseltray)
