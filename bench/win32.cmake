# The floor of the Windows start-up benchmark, built like the programs it is
# the floor of: a static i686 GUI program with their manifest linked in.
enable_language(RC)
add_executable(floor_win32 WIN32 ${CMAKE_CURRENT_LIST_DIR}/floor_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/floor_win32.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/floor_win32.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/win32/copy.manifest)
target_compile_definitions(floor_win32 PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
tamsel_warnings(floor_win32)
