# Common compile settings for every target of the project.
add_library(quelt_options INTERFACE)
# g++ 12 reports coroutine frames that Asio allocates and frees through its own class operators
# as "mismatched new/delete" (a known false report for coroutines).
target_compile_options(quelt_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-mismatched-new-delete>)
target_include_directories(quelt_options INTERFACE ${PROJECT_SOURCE_DIR})
# Asio decides between aligned_alloc and operator new by whether a standard header came first,
# so two files could pair one's allocation with the other's release. One choice for every file.
target_compile_definitions(quelt_options INTERFACE
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(QUELT_SANITIZE)
  target_compile_options(quelt_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # GCC's flow analysis reports false "may be used uninitialized" in library headers when
    # the sanitizers instrument the code; the warning stays on in the plain build.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_link_options(quelt_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUELT_FUZZ)
  target_compile_options(quelt_options INTERFACE -fsanitize=fuzzer-no-link)
  # Asio looks for clang's coroutines under their pre-standard macro; clang 14 has the standard
  # ones with libstdc++'s <coroutine>.
  target_compile_definitions(quelt_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
if(QUELT_TEST_BUILD)
  target_compile_definitions(quelt_options INTERFACE QUELT_TEST_BUILD=1)
endif()

# quelt_module(<name> SOURCES ... [DEPS ...]): a static library for one folder.
function(quelt_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC quelt_options ${M_DEPS})
endfunction()

# quelt_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s]): a GoogleTest program,
# each test case registered with CTest. Integration tests carry labels (chromium, netns, e2e)
# so that they can be run alone with `ctest -L`.
function(quelt_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quelt_options GTest::gtest GTest::gtest_main GTest::gmock ${T_DEPS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # An empty LABELS value would swallow the next property. (Only one label reaches the tests:
  # gtest_discover_tests cannot pass a list value through.)
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(GET T_LABELS 0 label)
    list(APPEND props LABELS ${label})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
