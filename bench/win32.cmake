# The floor of the Windows start-up benchmark, built like the programs it is
# the floor of: a static i686 GUI program with their manifest linked in.
enable_language(RC)
add_executable(floor_win32 WIN32 ${CMAKE_CURRENT_LIST_DIR}/floor_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/floor_win32.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/floor_win32.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/win32/copy.manifest)
target_compile_definitions(floor_win32 PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
tamsel_warnings(floor_win32)

# The floor of the tray benchmark under Wine: one notification icon, tamseltray.exe's manifest.
add_executable(floor_tray_win32 WIN32 ${CMAKE_CURRENT_LIST_DIR}/floor_tray_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/floor_tray_win32.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/floor_tray_win32.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.manifest)
target_compile_definitions(floor_tray_win32 PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_libraries(floor_tray_win32 PRIVATE shell32)
tamsel_warnings(floor_tray_win32)

# The tray's double-click and one stamp in process, under Wine: tamseltray.exe's code and resources.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
add_executable(tray_bench_win32 WIN32 ${CMAKE_CURRENT_LIST_DIR}/tray_bench_win32.cpp
  ${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/generated/tamseltray.ico;${CMAKE_SOURCE_DIR}/resources/win32/tamseltray.manifest")
target_link_libraries(tray_bench_win32 PRIVATE tamsel_tray tamsel_platform_win32)
tamsel_warnings(tray_bench_win32)

# One save through the registry store in process, under Wine, against the same calls by hand.
add_executable(save_bench_win32 ${CMAKE_CURRENT_LIST_DIR}/save_bench_win32.cpp)
target_link_libraries(save_bench_win32 PRIVATE tamsel_stored_text tamsel_platform_win32)
tamsel_warnings(save_bench_win32)

# The floor of the settings window's start-up under Wine: the same window by hand, with
# tamsel.exe's icon, banner and manifest.
add_executable(floor_mform_win32 WIN32 ${CMAKE_CURRENT_LIST_DIR}/floor_mform_win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/floor_mform_win32.rc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/floor_mform_win32.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/generated/tamsel.ico;${CMAKE_SOURCE_DIR}/resources/generated/banner.bmp;${CMAKE_SOURCE_DIR}/resources/win32/tamsel.manifest")
target_compile_definitions(floor_mform_win32 PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_libraries(floor_mform_win32 PRIVATE advapi32)
tamsel_warnings(floor_mform_win32)
