# Stands in for an installed GoogleTest: the targets come from the sources
# that cmake/windows/CMakeLists.txt builds with the same cross compiler.
if(NOT TARGET GTest::gtest_main)
  message(FATAL_ERROR "GoogleTest sources must be added before find_package(GTest)")
endif()
set(GTest_FOUND TRUE)
