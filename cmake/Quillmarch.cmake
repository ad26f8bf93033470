# Shared target settings: warnings, sanitizers, and the two helpers every
# folder uses (qm_library, qm_test).

add_library(qm_options INTERFACE)
target_compile_options(qm_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(QM_WERROR)
  target_compile_options(qm_options INTERFACE -Werror)
  # GCC 12's optimiser reports overlaps and overflows inside libstdc++'s own
  # string and vector code that cannot happen (its known false positives);
  # they stay warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(qm_options INTERFACE -Wno-error=restrict -Wno-error=stringop-overflow)
  endif()
endif()
if(QM_SANITIZE)
  target_compile_options(qm_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qm_options INTERFACE -fsanitize=address,undefined)
endif()
if(QM_FUZZ)
  target_compile_options(qm_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(qm_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(qm_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(qm_options INTERFACE QM_CONTENT_DIR="${QM_CONTENT_DIR}")

# qm_library(NAME [DEPS lib...] [SYSTEM lib...] [EXCLUDE file...])
# Builds every .cpp of the calling folder, but those in EXCLUDE, into a static library.
function(qm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(x IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${x}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC qm_options ${ARG_DEPS} ${ARG_SYSTEM})
endfunction()

# qm_require(PACKAGE DEBIAN-PACKAGES [find_package arguments...]): finds
# PACKAGE, or stops the configuration with the Debian package(s) to install.
# A macro, so what find_package sets stays with the caller.
macro(qm_require qm_pkg qm_debian)
  find_package(${qm_pkg} ${ARGN} QUIET)
  if(NOT ${qm_pkg}_FOUND)
    message(FATAL_ERROR "${qm_pkg} is missing: apt-get install ${qm_debian} "
                        "(make deps installs every package the build needs)")
  endif()
endmacro()

# qm_test(NAME DEPS lib... [SOURCES file...] [LOCK resource])
# One GoogleTest executable per folder; every .cpp of the folder unless SOURCES is given.
# LOCK: cases holding the same resource never run at the same time.
# The browser build has no tests, so only the desktop needs GoogleTest.
if(NOT EMSCRIPTEN)
  qm_require(GTest "libgtest-dev libgmock-dev")
  # Compiled once for every test program; objects, so the linker keeps the
  # initializer that nothing refers to.
  add_library(qm_test_identity OBJECT "${CMAKE_SOURCE_DIR}/tests/TestIdentity.cpp")
  target_link_libraries(qm_test_identity PRIVATE qm_options qm_engine)
endif()
function(qm_test name)
  cmake_parse_arguments(ARG "" "LOCK" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT srcs)
    return()  # a test folder without tests yet
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE qm_options qm_test_identity ${ARG_DEPS} qm_engine GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  include(GoogleTest)
  # One environment entry only: a ';' in a value splits the property list on
  # its way through discovery, and every property after it is lost. The
  # content folder is compiled in (QM_CONTENT_DIR).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT QM_LOG_QUIET=1 TIMEOUT 300 ${lock})
endfunction()

# qm_fuzzer(NAME SOURCES file... DEPS lib...)
# The corpus lives in fuzz/corpus/NAME/.
add_custom_target(qm_fuzzers)
function(qm_fuzzer name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
  if(QM_FUZZ)
    add_executable(fuzz-${name} ${ARG_SOURCES})
    target_compile_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz-${name} PRIVATE qm_options ${ARG_DEPS})
    add_dependencies(qm_fuzzers fuzz-${name})
  else()
    add_executable(fuzz-${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp")
    target_link_libraries(fuzz-${name} PRIVATE qm_options ${ARG_DEPS})
    set_target_properties(fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    add_test(NAME fuzz-corpus-${name} COMMAND fuzz-${name} "${corpus}")
  endif()
endfunction()
