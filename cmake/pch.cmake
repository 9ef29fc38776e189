# Precompiled headers. Every library and test program of the project gets the standard
# headers, tl::expected and nlohmann's header precompiled; those that link mw_common get the
# JSON codec too, and the test programs GoogleTest. A few hosts make them once and the targets
# reuse them. A precompiled header must be made with the flags of its users: the library
# hosts build position-independent code like the libraries, the test hosts as the test
# programs are built. Targets with Qt keep their own flags and go without. The test
# programs (the executables that link GoogleTest) get MW_TEST_COMPILE_OPTIONS here too.
# Included once, after every folder is added: a new target gets all this without a line of
# its own.

# The ASan test build (scripts/test) turns them on. GCC 12 reports its false string-overflow
# warnings from inside the standard headers when they come precompiled, at -O2 and above and
# with ThreadSanitizer, so those builds go without.
option(MW_PCH "Precompile the common headers of the libraries and test programs" OFF)

set(MW_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant>
  <vector> <tl/expected.hpp> <nlohmann/json.hpp>)
set(MW_PCH_CODEC [["mwservice/common/json.h"]])

# mw_pch_host(NAME TEST|LIB HEADERS...): a target that makes one precompiled header. It takes
# the include folders of what the headers need, not mw_common itself, which uses them too.
function(mw_pch_host name kind)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json tl::expected)
  if(kind STREQUAL "TEST")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE ${MW_TEST_COMPILE_OPTIONS})
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

if(MW_PCH)
  mw_pch_host(mw_pch_lib LIB ${MW_PCH_STD} ${MW_PCH_CODEC})
  mw_pch_host(mw_pch_lib_plain LIB ${MW_PCH_STD})
endif()
if(MW_PCH AND BUILD_TESTING)
  mw_pch_host(mw_pch_test TEST <gtest/gtest.h> ${MW_PCH_STD} ${MW_PCH_CODEC})
  mw_pch_host(mw_pch_test_plain TEST <gtest/gtest.h> ${MW_PCH_STD})
endif()

# Sets common, gtest and qt in the caller to whether the target links mw_common, GoogleTest
# and Qt, directly or through the libraries it links.
function(mw_pch_links target)
  set(common OFF)
  set(gtest OFF)
  set(qt OFF)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "mw_common")
      set(common ON)
    elseif(t MATCHES "^GTest::")
      set(gtest ON)
    elseif(t MATCHES "^Qt5?::")
      set(qt ON)
    endif()
    if(NOT TARGET ${t})
      continue()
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
  set(common ${common} PARENT_SCOPE)
  set(gtest ${gtest} PARENT_SCOPE)
  set(qt ${qt} PARENT_SCOPE)
endfunction()

# Test programs compiled as unity sources (MW_UNITY_TESTS test files to a unit, 0: each alone):
# a test file's helpers and fixtures are then compiled once for its unit, not once for each
# file, which is most of a test file's compile time. The files of cmake/unity_skip.txt keep
# helpers whose names another test file of the same program uses, so they compile alone.
set(MW_UNITY_TESTS 0 CACHE STRING "Test files to a unity unit of the test programs (0: none)")
# The libraries likewise (MW_UNITY_LIBS sources to a unit): the inline code of the headers
# they share (the JSON codec, the method kit, Asio) is then compiled and instrumented once a
# unit instead of once a source.
set(MW_UNITY_LIBS 0 CACHE STRING "Sources to a unity unit of the libraries (0: none)")
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity_skip.txt MW_UNITY_SKIP REGEX "^[^#]")
function(mw_unity_test target)
  mw_unity(${target} ${MW_UNITY_TESTS})
endfunction()
function(mw_unity target size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${size})
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${source_dir}/${src})
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    # C sources stay alone: a C unit would want the C++ precompiled header.
    if(rel IN_LIST MW_UNITY_SKIP OR src MATCHES "\\.c$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(mw_apply_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR t MATCHES "^mw_pch_")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cc)(;|$)")
      continue()
    endif()
    mw_pch_links(${t})
    set(test OFF)
    if(type STREQUAL "EXECUTABLE" AND gtest AND BUILD_TESTING)
      set(test ON)
      target_compile_options(${t} PRIVATE ${MW_TEST_COMPILE_OPTIONS})
      if(MW_UNITY_TESTS GREATER 0)
        mw_unity_test(${t})
      endif()
    elseif(NOT type STREQUAL "EXECUTABLE" AND MW_UNITY_LIBS GREATER 0)
      mw_unity(${t} ${MW_UNITY_LIBS})
    endif()
    if(qt OR NOT MW_PCH)
      continue()
    endif()
    if(test)
      set(host mw_pch_test)
    elseif(NOT type STREQUAL "EXECUTABLE" AND NOT gtest)
      set(host mw_pch_lib)
    else()
      continue()
    endif()
    if(NOT common)
      set(host ${host}_plain)
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
    # The hosts make C++ headers only.
    get_target_property(source_dir ${t} SOURCE_DIR)
    foreach(src ${sources})
      if(src MATCHES "\\.c$")
        if(NOT IS_ABSOLUTE ${src})
          set(src ${source_dir}/${src})
        endif()
        set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    mw_apply_pch(${sub})
  endforeach()
endfunction()

mw_apply_pch(${PROJECT_SOURCE_DIR})
