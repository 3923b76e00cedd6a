# Helpers shared by every module's CMakeLists.

# The warnings we keep our own code free of (third-party headers are included
# as SYSTEM directories and never warn). They are errors only where a
# developer or CI asks for it (CMAKE_COMPILE_WARNING_AS_ERROR, set by the
# dev, windows, sanitize and fuzz presets): a user's build never fails on a
# compiler's opinion.
function(quillonex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 takes Asio's coroutine frame allocator (aligned new with a sized
    # delete) for a mismatched pair and warns in every coroutine that returns
    # a value; the pairing is correct. The one place this is switched off:
    # sources carry no pragma for it.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
    # At -O3 (Release) GCC 12 reports overlapping copies inside libstdc++'s
    # own std::string code (inlined from <bits/char_traits.h>), never in ours.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(QUILLONEX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # The instrumentation hides initialisations from GCC's flow analysis,
      # which then reports false "may be used uninitialized" warnings.
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QUILLONEX_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      # GCC warns that ThreadSanitizer does not model atomic_thread_fence,
      # which the standard library and Asio use; the warning is not ours to fix.
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# quillonex_library(<name> SOURCES ... [DEPS ...])
# One static library per module; its folder's parent is the include root,
# so code includes "protocol/frame.h", "transport/framing.h" and so on.
function(quillonex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quillonex_warnings(${name})
endfunction()

# quillonex_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# A GoogleTest executable registered with CTest, one CTest entry per test
# case. Under the mingw build the tests run through the Wine emulator.
function(quillonex_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  quillonex_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels ${ARG_LABELS})
  if(WIN32)
    list(APPEND labels wine)
  endif()
  # One CTest entry per executable keeps the Wine start-up cost to one per file.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
  if(WIN32)
    # scripts/wine-run.sh does not start a 32-bit program on a machine that
    # cannot run one, and says why: the test is reported as skipped.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(QUILLONEX_SANITIZE OR QUILLONEX_TSAN)
    # The programs a test starts (simulator, tool) write their sanitizer
    # reports to the standard error they share with the test, and a test does
    # not always look at their exit status: any report in the output fails it.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION
      "ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:")
  endif()
endfunction()
