# Build helpers shared by every subsystem folder.
#
# wf_add_subsystem(NAME [DEPS libs...] [EXCLUDE files...])
#   One static library wf_<NAME> from every .cpp in the folder. Include paths
#   are rooted at src/ so that code includes "core/memory_manager.h" and the like.
function(wf_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  add_library(wf_${name} STATIC ${_srcs})
  target_include_directories(wf_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(wf_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY WF_SUBSYSTEMS wf_${name})
endfunction()

# wf_add_test(NAME [DEPS libs...])
#   One GoogleTest executable test_<NAME> from tests/<NAME>/*.cpp, each test
#   discovered as its own ctest entry.
function(wf_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${_srcs})
  target_link_libraries(test_${name} PRIVATE wf_engine wf_test_support GTest::gtest_main GTest::gmock ${ARG_DEPS})
  target_compile_options(test_${name} PRIVATE ${WF_TEST_CODE_OPTIONS})
  target_compile_definitions(test_${name} PRIVATE
    WF_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WF_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    WF_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Under the thread sanitizer, Mesa's software rasteriser runs on the calling
  # thread: its worker threads synchronise inside uninstrumented code, which
  # the sanitizer would report as races of the engine's runs.
  set(_env "")
  if(TSAN)
    set(_env ENVIRONMENT LP_NUM_THREADS=0)
  endif()
  # Under the address sanitizer Mesa's shader cache stays off
  # (tests/support/runner_process.cpp says why).
  if(WF_SANITIZE)
    set(_env ENVIRONMENT MESA_SHADER_CACHE_DISABLE=true)
  endif()
  # The time-out only ends a hung test: the longest (a thousand rollback
  # frames under the sanitizers) takes about four minutes beside a load of
  # twice the core count.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ${_env})
endfunction()
