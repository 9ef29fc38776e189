# mw_module(NAME SOURCES ... DEPS ... TEST_DEPS ... [NETNS]): one static library per module
# folder. Tests of the module are the *_test.cpp files beside it; they build into one test
# program. NETNS: the tests open the service's fixed ports, so each runs in a network
# namespace of its own (or, where namespaces are not available, one at a time).

execute_process(COMMAND unshare -n -- sh -c "ip link set lo up"
                RESULT_VARIABLE MW_NETNS_RESULT OUTPUT_QUIET ERROR_QUIET)
if(MW_NETNS_RESULT EQUAL 0)
  set(MW_HAVE_NETNS ON)
else()
  set(MW_HAVE_NETNS OFF)
  message(STATUS "network namespaces not available: service tests run one at a time")
endif()

# Options for the test programs' own sources only, after the build's (the test build compiles
# them without optimisation: the code under test keeps the build's flags); cmake/pch.cmake
# gives them to every executable that links GoogleTest.
set(MW_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test programs' own sources")

function(mw_module name)
  cmake_parse_arguments(M "NETNS" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  set_property(GLOBAL APPEND PROPERTY MW_MODULES ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests AND BUILD_TESTING)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    set(props ENVIRONMENT "MW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(M_NETNS)
      if(MW_HAVE_NETNS)
        set_target_properties(${name}_test PROPERTIES
          CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/netns-run")
      else()
        list(APPEND props RESOURCE_LOCK service_ports)
      endif()
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# mw_fuzzer(NAME SOURCES ... [LIBS ...] [INCLUDES ...] MAX_LEN n): a libFuzzer target built with
# clang++ from the given sources (paths below the project root; INCLUDES: further header
# folders of the system's libraries), whatever compiler builds the rest, and only
# with MW_BUILD_FUZZ where clang++ is installed; its seeds are the folder fuzz_seeds beside the
# calling CMakeLists.txt; cmake/fuzz_compat stands in for what clang's standard library lacks.
# Each source is its own object (through the build's compiler launcher, so ccache keeps them),
# made once for every fuzz target that names it, and the objects build in parallel with the
# rest. They are not optimised: that takes 60 % off their compile time, while the short runs
# stay bounded by time. The test NAME_fuzz_short runs it for 20 s; what it finds goes to a
# corpus folder in the build tree.
find_program(MW_CLANGXX NAMES clang++ clang++-14)
function(mw_fuzzer name)
  cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS;INCLUDES" ${ARGN})
  list(TRANSFORM F_INCLUDES PREPEND -isystem)
  if(NOT MW_BUILD_FUZZ OR NOT MW_CLANGXX OR NOT BUILD_TESTING)
    return()
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  # One object a source for all the fuzz targets: they share the DER codec and more.
  set(objdir ${PROJECT_BINARY_DIR}/fuzz_objects)
  file(MAKE_DIRECTORY ${objdir})
  set(objects)
  foreach(src ${F_SOURCES})
    string(REPLACE "/" "_" flat ${src})
    set(obj ${objdir}/${flat}.o)
    list(APPEND objects ${obj})
    get_property(made GLOBAL PROPERTY MW_FUZZ_OBJECTS)
    if(obj IN_LIST made)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY MW_FUZZ_OBJECTS ${obj})
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${MW_CLANGXX} -std=c++20 ${MW_WARNINGS} -g1 -O0
              -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
              -isystem ${PROJECT_SOURCE_DIR}/cmake/fuzz_compat ${F_INCLUDES} -I${PROJECT_SOURCE_DIR}
              -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
      DEPENDS ${PROJECT_SOURCE_DIR}/${src}
      DEPFILE ${obj}.d
      COMMENT "Building ${src} for the fuzz targets with clang++"
      VERBATIM)
  endforeach()
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${MW_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${F_LIBS} -o ${bin}
    DEPENDS ${objects}
    COMMENT "Linking the ${name} fuzz target"
    VERBATIM)
  add_custom_target(mw_${name}_fuzz ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME mw_${name}_fuzz_short
           COMMAND ${bin} -max_total_time=20 -max_len=${F_MAX_LEN} -timeout=10
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${corpus}
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds)
endfunction()
