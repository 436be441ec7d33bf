# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64); the tests run
# under Wine (wine64). The -posix compilers: the -win32 ones lack std::mutex.
set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(ORV_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
