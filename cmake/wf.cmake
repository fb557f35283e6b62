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

# wf_unity_batches(OUT TARGET sources...)
#   Sets OUT to the unity batches of the sources: WF_UNITY_BATCH files or fewer
#   each, the files spread evenly. Each batch is a generated file that includes
#   its files by their path from the checkout (an include directory of the
#   target), so that __FILE__, and with it every failure GoogleTest reports,
#   names the test file as in a build without batches. A batch sees the namespace-scope names of the files before it:
#   tools/shared_local_names.py fails the target's build when two of its files
#   share one (a clash would not compile, or two overloads would meet and a
#   call silently take the other file's).
function(wf_unity_batches out target)
  set(_sources ${ARGN})
  list(LENGTH _sources _n)
  if(_n EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR _count "(${_n} + ${WF_UNITY_BATCH} - 1) / ${WF_UNITY_BATCH}")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(_batches "")
  set(_next 0)
  foreach(_b RANGE 1 ${_count})
    # Batch b takes the files up to the b-th part of the list.
    math(EXPR _end "${_n} * ${_b} / ${_count}")
    set(_text "")
    while(_next LESS _end)
      list(GET _sources ${_next} _src)
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_src})
      string(APPEND _text "#include \"${_rel}\"\n")
      math(EXPR _next "${_next} + 1")
    endwhile()
    file(GENERATE OUTPUT ${_dir}/batch_${_b}.cpp CONTENT "${_text}")
    list(APPEND _batches ${_dir}/batch_${_b}.cpp)
  endforeach()
  # GCC flags a class outside the anonymous namespace that is built on a type
  # inside it (a test of a file-local fixture) only where the class is defined
  # in a header, which two translation units could read differently; in a
  # batch every test file reads as a header to it, in one translation unit.
  set_source_files_properties(${_batches} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  if(WF_CTAGS)
    # The check reads the test headers that the files include, too.
    file(GLOB _headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*/*.h)
    add_custom_command(OUTPUT ${_dir}/names_checked
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/shared_local_names.py ${_sources}
      COMMAND ${CMAKE_COMMAND} -E touch ${_dir}/names_checked
      DEPENDS ${_sources} ${_headers} ${PROJECT_SOURCE_DIR}/tools/shared_local_names.py
      COMMENT "Checking that no two files of ${target} share a namespace-scope name")
    list(APPEND _batches ${_dir}/names_checked)
  endif()
  set(${out} ${_batches} PARENT_SCOPE)
endfunction()

# wf_test_environment(OUT)
#   The ENVIRONMENT property every test of a build runs with (the property's
#   name and its one variable), or nothing.
function(wf_test_environment out)
  set(_env "")
  # Under the thread sanitizer, Mesa's software rasteriser runs on the calling
  # thread: its worker threads synchronise inside uninstrumented code, which
  # the sanitizer would report as races of the engine's runs.
  if(TSAN)
    set(_env ENVIRONMENT LP_NUM_THREADS=0)
  endif()
  # Under the address sanitizer Mesa's shader cache stays off
  # (tests/support/runner_process.cpp says why).
  if(WF_SANITIZE)
    set(_env ENVIRONMENT MESA_SHADER_CACHE_DISABLE=true)
  endif()
  set(${out} "${_env}" PARENT_SCOPE)
endfunction()

# wf_add_test(NAME [DEPS libs...] [EXCLUDE files...])
#   One GoogleTest executable test_<NAME> from tests/<NAME>/*.cpp, each test
#   discovered as its own ctest entry. With WF_UNITY_TESTS the files compile
#   in unity batches (wf_unity_batches).
function(wf_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(WF_UNITY_TESTS)
    wf_unity_batches(_srcs test_${name} ${_srcs})
  endif()
  add_executable(test_${name} ${_srcs})
  if(WF_UNITY_TESTS)
    # The batches include the test files by their path from the checkout.
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(test_${name} PRIVATE wf_engine wf_test_support GTest::gtest_main GTest::gmock ${ARG_DEPS})
  target_compile_options(test_${name} PRIVATE ${WF_TEST_CODE_OPTIONS})
  target_compile_definitions(test_${name} PRIVATE
    WF_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WF_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    WF_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  wf_test_environment(_env)
  # The time-out only ends a hung test: the longest (a thousand rollback
  # frames under the sanitizers) takes about four minutes beside a load of
  # twice the core count.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ${_env})
endfunction()

# wf_add_gc_stress_tests(NAME FILTER)
#   The tests of test_<NAME> that the GoogleTest filter selects, registered
#   again as "gc_stress.<suite>.<test>" with the collector's stress mode on
#   (WF_GC_STRESS: a collection forced every 64 new objects at the next safe
#   point; in the verification build each sweep checked against a full mark)
#   and the label gc_stress (ctest -L gc_stress runs them alone).
function(wf_add_gc_stress_tests name filter)
  wf_test_environment(_env)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "gc_stress." TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 600 LABELS gc_stress ${_env} ENVIRONMENT_MODIFICATION WF_GC_STRESS=set:64)
endfunction()
