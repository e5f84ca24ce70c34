# What a cross build (the m32 and arm presets) takes from the host: Debian ships GoogleTest as sources, built
# here for the target, and CLI11 as headers only. The host's /usr/include must not reach the target's
# compiler (its C library headers are the host's), so CLI11's headers are copied into the build.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Compiled lightly, as the tests' own code: at -O2 GoogleTest took twice as long to compile, before any test.
foreach(library gtest gtest_main gmock gmock_main)
  target_compile_options(${library} PRIVATE ${CE_LIGHT_FLAGS})
endforeach()

file(COPY /usr/include/CLI DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
set(CLI11_FOUND TRUE)

# Tests are listed when ctest runs, not after each link: listing them runs every test program under the
# emulator.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
