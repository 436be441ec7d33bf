# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686); the tests run
# under Wine (wine32:i386). The -posix compilers: the -win32 ones lack std::mutex.
set(ORV_MINGW_TRIPLET i686-w64-mingw32)
set(ORV_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
