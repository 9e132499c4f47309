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

# Keeps of `list_name` only the files under the given subfolders of <folder> (or of
# <folder>/tests); all of them when no subfolder is given.
function(tolvane_keep_folders list_name folder)
  if(NOT ARGN)
    return()
  endif()
  list(JOIN ARGN "|" subfolders)
  set(kept)
  foreach(file ${${list_name}})
    file(RELATIVE_PATH relative ${folder} ${file})
    if(relative MATCHES "^(tests/)?(${subfolders})/")
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${list_name} ${kept} PARENT_SCOPE)
endfunction()

# tolvane_library(<target> <folder> [FOLDERS <subfolder>...]): a static library of every .cpp
# under <folder>, or only under the given subfolders, tests, test support and fuzz harnesses
# excluded.
function(tolvane_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FOLDERS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|testing|fuzz)/")
  tolvane_keep_folders(sources ${folder} ${arg_FOLDERS})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${TOLVANE_PACKAGES_DIR})
  tolvane_warnings(${target})
endfunction()

# Loopback servers for tests, started once per test run by scripts/test-servers/<server>, which
# writes <server>.env into this folder. A test suite whose name ends in "On" and the server's name
# with a capital letter ("SmbProviderOnSamba") runs against that server.
set(TOLVANE_TEST_SERVERS_DIR ${CMAKE_BINARY_DIR}/test-servers)
set(TOLVANE_TEST_SERVERS samba pyftpdlib vsftpd apache lighttpd)
# The suites of these servers run one test at a time: their tests count the commands in the
# server's log, which the tests of another process would add to.
set(TOLVANE_SERIAL_TEST_SERVERS pyftpdlib vsftpd apache)

# The CTest fixture "<server>_server": the launcher's start before the first test that needs the
# server and its stop after the last. Further set-up steps may join the fixture (FIXTURES_SETUP,
# DEPENDS on test_server_<server>_start). Called once per server, at the top level.
function(tolvane_test_server_fixture server)
  set(launcher ${CMAKE_SOURCE_DIR}/scripts/test-servers/${server})
  add_test(NAME test_server_${server}_start COMMAND bash ${launcher} start ${TOLVANE_TEST_SERVERS_DIR})
  set_tests_properties(test_server_${server}_start PROPERTIES
    FIXTURES_SETUP ${server}_server LABELS servers TIMEOUT 120)
  add_test(NAME test_server_${server}_stop COMMAND bash ${launcher} stop ${TOLVANE_TEST_SERVERS_DIR})
  set_tests_properties(test_server_${server}_stop PROPERTIES
    FIXTURES_CLEANUP ${server}_server LABELS servers TIMEOUT 60)
endfunction()

# tolvane_tests(<target> <folder> <libs...> [FOLDERS <subfolder>...] [EXCLUDE_FOLDERS
# <subfolder>...] [LABELS <label>...]): one GoogleTest executable of every *_test.cpp under
# <folder>/tests, or only under the given subfolders of it, less the excluded ones, its tests
# labelled with the given labels. Suites of a test server (see above)
# need its fixture and get the label "servers". Suites whose name ends in "OnLavapipe" run the
# real upscaler on Mesa's Vulkan device on the CPU: they need the engine that the fixture
# "realcugan_engine" installs (realcugan-ncnn-vulkan/), get the label "lavapipe" and run one at a
# time, each run of the program taking every core. A *_session_test.cpp runs inside a session that a
# script sets up: it gets an executable of its own.
function(tolvane_tests target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FOLDERS;EXCLUDE_FOLDERS;LABELS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
  tolvane_keep_folders(sources ${folder} ${arg_FOLDERS})
  foreach(excluded ${arg_EXCLUDE_FOLDERS})
    list(FILTER sources EXCLUDE REGEX "^${folder}/tests/${excluded}/")
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_session_test\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${TOLVANE_PACKAGES_DIR})
  target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOLVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TOLVANE_TEST_SERVERS_DIR="${TOLVANE_TEST_SERVERS_DIR}")
  tolvane_warnings(${target})
  set(server_suites)
  foreach(server ${TOLVANE_TEST_SERVERS})
    string(SUBSTRING ${server} 0 1 first)
    string(SUBSTRING ${server} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(pattern "*On${first}${rest}.*")
    list(APPEND server_suites ${pattern})
    set(serial)
    if(server IN_LIST TOLVANE_SERIAL_TEST_SERVERS)
      set(serial RESOURCE_LOCK ${server}_log)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER ${pattern}
      PROPERTIES TIMEOUT 300 LABELS servers FIXTURES_REQUIRED ${server}_server ${serial})
  endforeach()
  list(APPEND server_suites "*OnLavapipe.*")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "*OnLavapipe.*"
    PROPERTIES TIMEOUT 600 LABELS lavapipe FIXTURES_REQUIRED realcugan_engine
    RESOURCE_LOCK lavapipe)
  list(JOIN server_suites ":" server_filter)
  set(labels)
  if(arg_LABELS)
    set(labels LABELS ${arg_LABELS})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${server_filter}"
    PROPERTIES TIMEOUT 300 ${labels})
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
