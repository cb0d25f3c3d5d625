# The native Windows program, cross-built with mingw-w64: static run-time (no DLL beyond the
# system's), the win32 platform, and a resource script whose string tables are generated from
# the message catalogue at build time.

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0600)
add_link_options(-static -static-libgcc -static-libstdc++)
# -O3 makes this compiler warn wrongly about overlapping copies inside std::string.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# The terminal user interface needs a POSIX terminal (the Windows program shows real
# windows).
set(LLF_HOST_ONLY_SOURCES "/src/platform/terminal_ui\\.cpp$")
set(LLF_NATIVE_PLATFORM llf_platform_win32)

# The JSON library is header-only: a cross build takes its headers from the host, copied
# apart so that no other host header comes into reach.
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  find_path(LLF_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  file(COPY ${LLF_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/third_party)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/third_party)
endif()

# The string tables come from the one catalogue source: a small host program prints them.
find_program(LLF_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(LLF_RES_DIR ${PROJECT_SOURCE_DIR}/src/platform/win32/resources)
set(LLF_GEN_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${LLF_GEN_DIR})
add_custom_command(
  OUTPUT ${LLF_GEN_DIR}/message_strings.rc
  COMMAND ${LLF_HOST_CXX} -std=c++20 -O0 -I${PROJECT_BINARY_DIR}/include/llf_app
          -I${PROJECT_BINARY_DIR}/include/llf_common ${LLF_RES_DIR}/string_table_generator.cpp
          ${PROJECT_SOURCE_DIR}/src/app/message_catalogue.cpp
          -o ${LLF_GEN_DIR}/string_table_generator
  COMMAND ${LLF_GEN_DIR}/string_table_generator ${LLF_GEN_DIR}/message_strings.rc
  DEPENDS ${LLF_RES_DIR}/string_table_generator.cpp
          ${PROJECT_SOURCE_DIR}/src/app/message_catalogue.cpp
          ${PROJECT_SOURCE_DIR}/src/app/message_catalogue.h
  COMMENT "Generating the string tables from the message catalogue"
  VERBATIM)
add_custom_target(llf_message_strings DEPENDS ${LLF_GEN_DIR}/message_strings.rc)

# A Windows executable with the program's resources. `resource_ids.h` is shared by the
# resource script and the code.
function(llf_windows_program name)
  add_executable(${name} WIN32 ${ARGN} ${LLF_RES_DIR}/llformat.rc)
  add_dependencies(${name} llf_message_strings)
  set_source_files_properties(${LLF_RES_DIR}/llformat.rc PROPERTIES
    OBJECT_DEPENDS "${LLF_GEN_DIR}/message_strings.rc;${LLF_RES_DIR}/llformat.ico;${LLF_RES_DIR}/llformat.manifest;${LLF_RES_DIR}/resource_ids.h")
  target_include_directories(${name} PRIVATE ${LLF_GEN_DIR} ${LLF_RES_DIR})
endfunction()
