# Build conventions shared by every target of the project.

add_library(vizara_options INTERFACE)
target_compile_options(vizara_options INTERFACE
  -Wall -Wextra
  # The numeric libraries promise sums formed term by term in a fixed order; a fused
  # multiply-add would round differently from the separate multiply and add.
  -ffp-contract=off)
string(TOLOWER "${VIZARA_SANITIZE}" vizara_sanitize)
if(vizara_sanitize STREQUAL "thread")
  target_compile_options(vizara_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vizara_options INTERFACE -fsanitize=thread)
elseif(vizara_sanitize MATCHES "^(on|yes|true|y|1|address)$")
  target_compile_options(vizara_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vizara_options INTERFACE -fsanitize=address,undefined)
elseif(NOT vizara_sanitize MATCHES "^(off|no|false|n|0|)$")
  message(FATAL_ERROR "VIZARA_SANITIZE is '${VIZARA_SANITIZE}', expected OFF, ON (AddressSanitizer and "
          "UndefinedBehaviorSanitizer) or thread (ThreadSanitizer). Configure again with one of these.")
endif()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The test programs whose code under test runs threads of its own: the target threaded_tests
# builds them and their tests carry the CTest label "threads", so that the ThreadSanitizer
# run (tools/build.sh test) builds and runs these only.
# vizara_threaded_tests(<program> ...) marks test programs that CTest runs under their own
# name; vizara_library(... THREADED ...) marks a library's discovered tests.
add_custom_target(threaded_tests)
function(vizara_threaded_tests)
  add_dependencies(threaded_tests ${ARGN})
  set_tests_properties(${ARGN} PROPERTIES LABELS threads)
endfunction()

# What every test program gets in a ThreadSanitizer build: OpenCV's loops on the calling
# thread (see tools/TsanSerialOpenCV.cpp).
function(vizara_test_program target)
  if(vizara_sanitize STREQUAL "thread")
    find_package(OpenCV REQUIRED COMPONENTS core)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tools/TsanSerialOpenCV.cpp")
    target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE opencv_core)
  endif()
endfunction()

# The libraries are the program's own, with names nobody else should find on the system's
# search path: they go to a folder of their own, which the program reaches through its RPATH.
set(VIZARA_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/vizara")

# vizara_library(<name> [THREADED] SOURCES ... [LIBS ...] [TESTS ...] [BENCHES ...])
#
# Builds <name> as a shared library whose exported C functions keep default visibility
# (everything else is hidden), plus an object library <name>_objects that the tests link
# so they can reach the engine classes behind the flat interface. TESTS become the
# executable <name>_tests run by CTest with the face data folder in VIZARA_TEST_DATA
# (THREADED: among the threaded tests); BENCHES are added to the one benchmark program.
function(vizara_library name)
  cmake_parse_arguments(ARG "THREADED" "" "SOURCES;LIBS;TESTS;BENCHES" ${ARGN})

  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name}_objects PUBLIC vizara_options VizaraCommon ${CMAKE_DL_LIBS} ${ARG_LIBS})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE vizara_options VizaraCommon ${ARG_LIBS})
  install(TARGETS ${name} LIBRARY DESTINATION "${VIZARA_INSTALL_LIBDIR}")

  if(ARG_TESTS AND BUILD_TESTING)
    add_executable(${name}_tests ${ARG_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${name}_objects GTest::gtest_main GTest::gmock ${CMAKE_DL_LIBS})
    # Lets a test define the program-side hooks that libraries look up at run time.
    set_target_properties(${name}_tests PROPERTIES ENABLE_EXPORTS ON)
    target_compile_definitions(${name}_tests PRIVATE
      VIZARA_LIBRARY_FILE="$<TARGET_FILE:${name}>")
    add_dependencies(${name}_tests ${name})
    vizara_test_program(${name}_tests)
    set(labels "")
    if(ARG_THREADED)
      set(labels LABELS threads)
      add_dependencies(threaded_tests ${name}_tests)
    endif()
    gtest_discover_tests(${name}_tests
      PROPERTIES ENVIRONMENT "VIZARA_TEST_DATA=${VIZARA_TEST_DATA}" ${labels}
      DISCOVERY_TIMEOUT 60)
  endif()

  if(ARG_BENCHES AND TARGET vizara_bench)
    target_sources(vizara_bench PRIVATE ${ARG_BENCHES})
    target_link_libraries(vizara_bench PRIVATE ${name}_objects)
  endif()
endfunction()
