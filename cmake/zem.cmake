# Helpers shared by the area libraries.
#
# Layout rules:
#   foo.cc / foo.h            library code
#   foo_unittest.cc           GoogleTest cases beside the code they test
#   foo_fuzzer.cc             libFuzzer target (built with -DZEM_FUZZ=ON)
# Each top-level area is one static library; its tests form one test binary.

# zem_collect(<out_sources> <out_tests> <out_fuzzers> DIRS d1 d2 ...)
function(zem_collect out_src out_tests out_fuzz)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(src)
  set(tests)
  set(fuzz)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cc")
    foreach(f IN LISTS found)
      if(f MATCHES "_unittest\\.cc$")
        list(APPEND tests "${f}")
      elseif(f MATCHES "_fuzzer\\.cc$")
        list(APPEND fuzz "${f}")
      elseif(f MATCHES "/testing/")
        # test fixtures are compiled into the test binary
        list(APPEND tests "${f}")
      else()
        list(APPEND src "${f}")
      endif()
    endforeach()
  endforeach()
  set(${out_src} "${src}" PARENT_SCOPE)
  set(${out_tests} "${tests}" PARENT_SCOPE)
  set(${out_fuzz} "${fuzz}" PARENT_SCOPE)
endfunction()

# zem_add_tests(<name> SOURCES ... LIBS ... [LABELS no_tsan]
#               [HISTORY_TESTS <GoogleTest filter>])
# CI runs every test twice: in the plain build and under ThreadSanitizer.
# A binary labelled "no_tsan" is left out of the second run. With ZEM_PCH,
# GoogleTest's headers are precompiled once per binary. With ZEM_TEST_O0, the
# binary's own sources (the tests and their fakes) are compiled without
# optimisation, which halves their compile time; the libraries under test
# keep the build type's flags. The tests HISTORY_TESTS selects start from the
# generated message history where it is built (bench/kit/): they wait for the
# run's MessageHistoryData fixture, which makes it once, and read it from the
# folder it made it in; their cost starts them as soon as it is made.
function(zem_add_tests name)
  cmake_parse_arguments(ARG "" "HISTORY_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ZEM_BUILD_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  if("no_tsan" IN_LIST ARG_LABELS AND ZEM_SANITIZE STREQUAL "thread")
    return()  # never run there, so not built there
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
      ZEM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZEM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ZEM_TEST_O0)
    target_compile_options(${name} PRIVATE -O0)  # after the build type's -O2: the last one holds
  endif()
  if(ZEM_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # Test discovery flattens a property's list value, so each test carries one
  # label: "no_tsan" when asked for (the run under ThreadSanitizer leaves
  # those out), else its binary's name.
  set(labels "${name}")
  if("no_tsan" IN_LIST ARG_LABELS)
    set(labels "no_tsan")
  endif()
  if(ARG_HISTORY_TESTS AND ZEM_BUILD_TESTS AND ZEM_HISTORY_DATA)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_HISTORY_TESTS}"
        PROPERTIES TIMEOUT 300 LABELS "${labels}"
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    # Test discovery flattens a list value, so the history's folder cannot
    # be a second entry of ENVIRONMENT (the tests would make their own
    # copies): it comes as a property of its own.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_HISTORY_TESTS}"
        PROPERTIES TIMEOUT 300 LABELS "${labels}" FIXTURES_REQUIRED MessageHistory COST 10000
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                   ENVIRONMENT_MODIFICATION "ZEM_BENCH_DIR=set:${ZEM_HISTORY_DATA_DIR}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS "${labels}"
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# zem_precompile_qt(<target> [more headers...]): with ZEM_PCH, the Qt
# headers most window files include are precompiled once for the target
# (they are most of what a window file costs to compile: about two thirds
# of the front end's compile time goes with them).
set(ZEM_QT_PCH <QString> <QStringList> <QObject> <QPointer> <QWidget> <QLabel> <QVBoxLayout>
    <QHBoxLayout> <QKeyEvent> <QPainter> <QApplication> <QLineEdit> <QPushButton> <QMenu>
    <QTimer> <QFileInfo> <QHash>)
function(zem_precompile_qt target)
  if(ZEM_PCH AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${ZEM_QT_PCH} ${ARGN})
  endif()
endfunction()

function(zem_add_fuzzers)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEM_FUZZ)
    return()
  endif()
  foreach(f IN LISTS ARG_SOURCES)
    get_filename_component(n "${f}" NAME_WE)
    add_executable(${n} "${f}")
    target_link_libraries(${n} PRIVATE ${ARG_LIBS})
    target_include_directories(${n} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
