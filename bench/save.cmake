# The in-process cost of one save through the real key-file store.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(save_bench ${CMAKE_CURRENT_LIST_DIR}/save_bench.cpp)
target_link_libraries(save_bench PRIVATE tamsel_stored_text tamsel_platform_qt)
tamsel_warnings(save_bench)
