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

function(mw_module name)
  cmake_parse_arguments(M "NETNS" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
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
