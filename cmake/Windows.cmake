# Windows (MinGW-w64): the tool, the test programs and the three DLLs share one output folder, so
# that each program finds the DLLs beside it as Windows looks for them; the compiler's runtime
# DLLs are copied there and installed beside the tool too. The runtime stays shared: an exception
# thrown in one DLL and caught in another needs one unwinder (32-bit MinGW unwinds with DWARF
# tables that each copy of libgcc registers on its own).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

set(ORV_WINDOWS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  # The compiler names the file as given when it has none (only one libgcc exists per target).
  if(rc EQUAL 0 AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    get_filename_component(path "${path}" REALPATH)
    list(APPEND ORV_WINDOWS_RUNTIME_DLLS ${path})
  endif()
endforeach()
if(NOT ORV_WINDOWS_RUNTIME_DLLS)
  message(WARNING "the compiler's runtime DLLs were not found: programs may not start")
endif()
file(COPY ${ORV_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${ORV_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
