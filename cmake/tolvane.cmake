# Helpers shared by the packages' CMakeLists.

set(TOLVANE_PACKAGES_DIR ${CMAKE_SOURCE_DIR}/packages)

function(tolvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 inlines libstdc++'s `"text" + std::string` at -O3 into a memcpy it then wrongly
  # reports as overlapping (GCC bug 105329); the release and benchmark builds would not compile.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TOLVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tolvane_library(<target> <folder>): a static library of every .cpp under <folder>, tests and
# fuzz harnesses excluded.
function(tolvane_library target folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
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

# tolvane_fuzz(<name> <source> <corpus folder> <libs...>): a libFuzzer harness. With
# TOLVANE_BUILD_FUZZ it becomes the fuzzer <name> (part of the target tolvane_fuzzers); in every
# build <name>_replay runs the harness once over each file of the corpus, as the test <name>_corpus.
function(tolvane_fuzz name source corpus)
  if(TOLVANE_BUILD_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    tolvane_warnings(${name})
    if(NOT TARGET tolvane_fuzzers)
      add_custom_target(tolvane_fuzzers)
    endif()
    add_dependencies(tolvane_fuzzers ${name})
  endif()
  add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARGN})
  tolvane_warnings(${name}_replay)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${corpus})
endfunction()
