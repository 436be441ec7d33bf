# 32-bit x86 Linux on a 64-bit host (gcc or clang with multilib, GoogleTest for i386 for the tests):
#   cmake -B build-linux-x86 -G Ninja --toolchain cmake/linux-x86.cmake
# The programs run on the host, so this is no cross build: ctest runs them directly. Doubles are
# computed in SSE2 registers whatever the host (TargetFloat.cmake).
foreach(kind C CXX EXE_LINKER SHARED_LINKER MODULE_LINKER)
  set(CMAKE_${kind}_FLAGS_INIT -m32)
endforeach()
# Flags from the environment take the place of the ones above while CMake learns about the
# compiler, which would then be asked about its 64-bit target.
foreach(var CFLAGS CXXFLAGS LDFLAGS)
  if(DEFINED ENV{${var}} AND NOT " $ENV{${var}} " MATCHES " -m32 ")
    set(ENV{${var}} "$ENV{${var}} -m32")
  endif()
endforeach()
# Debian's i386 packages (libgtest-dev:i386) live under the multiarch folder, which the compiler's
# own search path for -m32 (lib32) does not name.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The machine's Python is a 64-bit one: its module cannot be built for this target.
set(ORVTEXTDB_NO_HOST_PYTHON ON)
