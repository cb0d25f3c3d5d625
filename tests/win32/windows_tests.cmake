# The unit tests of the Windows build, run by ctest through Wine (the toolchain file names it
# as CMAKE_CROSSCOMPILING_EMULATOR). Every area whose tests need no host tool (fsck.fat,
# mtools, qemu, the program as a host process) is built for Windows; each test program is one
# ctest test, so Wine starts once per program.

# GoogleTest from the source Debian ships, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
  # The library's own code is not held to our warning set.
  target_compile_options(${t} PRIVATE -w)
endforeach()

add_library(llf_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/win32/temp_dir_win32.cpp)
target_include_directories(llf_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(llf_test_support PUBLIC llf_common llf_platform_windows GTest::gtest GTest::gmock)
target_link_libraries(llf_test_support PRIVATE llf_platform_win32)
target_compile_definitions(llf_test_support PUBLIC
  LLF_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LLF_BINARY_DIR="${PROJECT_BINARY_DIR}")

set(LLF_LIBS_emu llf_emu)
set(LLF_LIBS_fat llf_fat llf_platform_emulated)
set(LLF_LIBS_transport llf_dispatch llf_platform_emulated)
set(LLF_LIBS_platform llf_platform_emulated)
set(LLF_LIBS_discovery llf_discovery llf_platform_emulated)
set(LLF_LIBS_engine llf_engine llf_platform_emulated)
set(LLF_LIBS_app llf_app)
# Tests that start host tools (qemu, fsck.fat, mtools), use the Linux platform or the terminal
# interface (a host-only source), or measure sparse image files with POSIX calls.
set(LLF_WINDOWS_SKIP
  "/emu/virtual_drive_test\\.cpp$|/emu/vendor_commands_test\\.cpp$|/fat/boot_test\\.cpp$|/fat/external_validation_test\\.cpp$|/fat/qemu_screen\\.cpp$|/fat/boot_records_test\\.cpp$|/platform/linux_|/app/device_listing_test\\.cpp$|/engine/volume_setup_test\\.cpp$|/platform/terminal_progress_test\\.cpp$")

foreach(area emu fat transport platform discovery engine app)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  list(FILTER _tests EXCLUDE REGEX "${LLF_WINDOWS_SKIP}")
  if(_tests)
    add_executable(test_${area} ${_tests})
    target_link_libraries(test_${area} PRIVATE ${LLF_LIBS_${area}} llf_test_support GTest::gtest_main)
    add_test(NAME test_${area} COMMAND test_${area})
    set_tests_properties(test_${area} PROPERTIES TIMEOUT 600)
  endif()
endforeach()

# The win32 platform itself: its tests need the program's resources (templates, string
# tables) in the test program.
file(GLOB _win32_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*_test.cpp)
if(_win32_tests)
  llf_windows_program(test_win32 ${_win32_tests})
  set_target_properties(test_win32 PROPERTIES WIN32_EXECUTABLE OFF)
  target_link_libraries(test_win32 PRIVATE llf_app llf_platform_win32 llf_test_support
                        GTest::gtest_main)
  add_test(NAME test_win32 COMMAND test_win32)
  set_tests_properties(test_win32 PROPERTIES TIMEOUT 600)
endif()

# The GUI tests' helper that reports the windows on the desktop.
add_executable(window_probe ${CMAKE_CURRENT_SOURCE_DIR}/win32/window_probe.cpp)
target_link_libraries(window_probe PRIVATE shell32)

# An ASPI layer for the win32 platform's ASPI tests, loaded by test_win32 from beside it.
add_library(fake_aspi MODULE ${CMAKE_CURRENT_SOURCE_DIR}/win32/fake_aspi.cpp)
set_target_properties(fake_aspi PROPERTIES PREFIX "")
if(TARGET test_win32)
  add_dependencies(test_win32 fake_aspi)
endif()

# A host program of the GUI tests: how far the text read back from a picture is from the
# window's own text.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/tests/text_distance
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tests
  COMMAND ${LLF_HOST_CXX} -std=c++20 -O1 ${CMAKE_CURRENT_SOURCE_DIR}/win32/text_distance.cpp
          -o ${PROJECT_BINARY_DIR}/tests/text_distance
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/text_distance.cpp
  COMMENT "Building the host's text_distance"
  VERBATIM)
add_custom_target(llf_text_distance ALL DEPENDS ${PROJECT_BINARY_DIR}/tests/text_distance)
