# Precompiled headers. Every module and test program that links mw_common gets the standard
# headers, tl::expected and the JSON codec (with nlohmann's header) precompiled; the test
# programs get GoogleTest too. Two hosts make them once, and the targets reuse them: a
# precompiled header must be made with the flags of its users, so the module one is built as
# position-independent code like the static libraries and the test one as the executables
# are. Included once, after every folder is added; a new module gets them without a line.

set(MW_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant>
  <vector>
  <tl/expected.hpp> <nlohmann/json.hpp> [["mwservice/common/json.h"]])

# The hosts take the include folders of what the headers need, not mw_common itself, which
# uses the module header too.
add_library(mw_pch_lib OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch.cpp)
target_include_directories(mw_pch_lib PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(mw_pch_lib PRIVATE nlohmann_json::nlohmann_json tl::expected)
target_precompile_headers(mw_pch_lib PRIVATE ${MW_PCH_HEADERS})

if(BUILD_TESTING)
  add_library(mw_pch_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch.cpp)
  set_target_properties(mw_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(mw_pch_test PRIVATE -fPIE ${MW_TEST_COMPILE_OPTIONS})
  target_include_directories(mw_pch_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(mw_pch_test PRIVATE nlohmann_json::nlohmann_json tl::expected GTest::gtest)
  target_precompile_headers(mw_pch_test PRIVATE <gtest/gtest.h> ${MW_PCH_HEADERS})
endif()

# True when the target links mw_common, directly or through the libraries it links.
function(mw_links_common target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "mw_common")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${t} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${links} ${interface})
      if(NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^\\$<")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

get_property(modules GLOBAL PROPERTY MW_MODULES)
foreach(m ${modules})
  mw_links_common(${m} common)
  if(NOT common)
    continue()
  endif()
  target_precompile_headers(${m} REUSE_FROM mw_pch_lib)
  if(TARGET ${m}_test)
    target_precompile_headers(${m}_test REUSE_FROM mw_pch_test)
  endif()
endforeach()
