# Helpers shared by the packages' CMakeLists.

set(TOLVANE_PACKAGES_DIR ${CMAKE_SOURCE_DIR}/packages)

function(tolvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TOLVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tolvane_library(<target> <folder>): a static library of every .cpp under <folder>, tests excluded.
function(tolvane_library target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${TOLVANE_PACKAGES_DIR})
  tolvane_warnings(${target})
endfunction()

# tolvane_tests(<target> <folder> <libs...>): one GoogleTest executable of every *_test.cpp under
# <folder>/tests. Tests whose name contains "Servers" get the CTest label "servers".
function(tolvane_tests target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${TOLVANE_PACKAGES_DIR} ${folder}/tests)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOLVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  tolvane_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
