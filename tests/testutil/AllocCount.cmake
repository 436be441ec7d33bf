# OrvAllocCount: the allocation counter of AllocCount.h, shared by the tests and the benchmarks
# (which build without the test suite), defined once whichever includes this first.
if(NOT TARGET OrvAllocCount)
  add_library(OrvAllocCount OBJECT ${CMAKE_CURRENT_LIST_DIR}/AllocCount.cpp)
  target_include_directories(OrvAllocCount PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(OrvAllocCount PRIVATE OrvWarnings)
endif()
