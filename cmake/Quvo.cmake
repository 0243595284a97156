# Shared build helpers: warnings for our own targets, GoogleTest binaries with CTest labels.

function(quvo_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
  if(QUVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUVO_SANITIZE)
    # The sanitizers' instrumentation makes GCC 12 see uninitialised reads in std::variant
    # and std::string moves that do not exist; the plain tree keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# quvo_library(<name> <alias> [STATIC|SHARED] SOURCES ... [DOMAIN log-domain])
# Declares one layer library with its alias and log domain.
function(quvo_library name alias)
  cmake_parse_arguments(ARG "SHARED" "DOMAIN" "SOURCES" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  add_library(${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  quvo_warnings(${name})
  if(ARG_DOMAIN)
    target_compile_definitions(${name} PRIVATE G_LOG_DOMAIN="${ARG_DOMAIN}")
  endif()
endfunction()

include(GoogleTest)
find_package(GTest REQUIRED)

# quvo_test(<name> SOURCES ... LIBS ... LABELS unit|gui|host|e2e [TIMEOUT s] [ENV ...] [SERIAL])
# One GoogleTest binary; every test case becomes its own CTest test carrying the labels.
function(quvo_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    QUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quvo_warnings(${name})
  set(props LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  if("unit" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY QUVO_UNIT_TESTS ${name})
  endif()
endfunction()

# quvo_fuzz_target(<name> SOURCES ... [LIBS ...] CORPUS <folder> [DICT <file>] [OPTIONS ...])
# One fuzz target: sources that define LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize when
# the target keeps state between inputs). In a QUVO_FUZZ build (clang) it becomes
# <name>_fuzzer, linked with libFuzzer, which scripts/fuzz.sh runs on the corpus. In every
# other build with tests it becomes <name>_corpus, a unit test that replays each file of the
# corpus through the same function. OPTIONS are libFuzzer flags of the target's own
# (-detect_leaks=0 for targets that keep state between inputs).
function(quvo_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;LIBS;OPTIONS" ${ARGN})
  if(QUVO_FUZZ)
    add_executable(${name}_fuzzer ${ARG_SOURCES})
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
    # Where the fuzz script finds the corpus (and the dictionary) of each target.
    list(JOIN ARG_OPTIONS " " options)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzz-targets.txt "${name}|${ARG_CORPUS}|${ARG_DICT}|${options}\n")
  elseif(BUILD_TESTING)
    add_executable(${name}_corpus ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_corpus.cpp)
    target_link_libraries(${name}_corpus PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name}_corpus PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name}_corpus PRIVATE QUVO_FUZZ_CORPUS="${ARG_CORPUS}"
      QUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    quvo_warnings(${name}_corpus)
    add_test(NAME ${name}_corpus COMMAND ${name}_corpus)
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 300)
    set_property(GLOBAL APPEND PROPERTY QUVO_UNIT_TESTS ${name}_corpus)
  endif()
endfunction()
