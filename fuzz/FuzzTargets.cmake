# The fuzz targets and their sources; shared by the fuzz build and by the corpus replay in the
# ordinary test suite.
set(ORV_FUZZ_TARGETS fuzz_tokstring fuzz_read fuzz_roundtrip fuzz_memodb fuzz_memosort)
set(ORV_FUZZ_SOURCE_fuzz_tokstring ${CMAKE_CURRENT_LIST_DIR}/FuzzTokString.cpp)
set(ORV_FUZZ_SOURCE_fuzz_read ${CMAKE_CURRENT_LIST_DIR}/FuzzRead.cpp)
set(ORV_FUZZ_SOURCE_fuzz_roundtrip ${CMAKE_CURRENT_LIST_DIR}/FuzzRoundTrip.cpp)
set(ORV_FUZZ_SOURCE_fuzz_memodb ${CMAKE_CURRENT_LIST_DIR}/FuzzMemoDb.cpp)
set(ORV_FUZZ_SOURCE_fuzz_memosort ${CMAKE_CURRENT_LIST_DIR}/FuzzMemoSort.cpp)
