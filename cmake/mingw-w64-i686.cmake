# 32-bit Windows with MinGW-w64; the -posix compilers have std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAMSEL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMSEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMSEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMSEL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAMSEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Self-contained programs: no MinGW runtime DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
