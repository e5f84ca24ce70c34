# Helpers that build code against the host platform (platform/include + libceplatform).
#
# Deliverables are the board's own code: they see only our <windows.h> family, and are built without
# exceptions or RTTI so that nothing the board's compiler would lack can creep in.

set(CE_DELIVERABLE_FLAGS -fno-exceptions -fno-rtti)

# ce_add_program(NAME <name> ENTRY console|window SOURCES ...)
# Builds <name>_objects (for tests to link the routines directly) and the program <name> in bin/.
function(ce_add_program)
  cmake_parse_arguments(ARG "" "NAME;ENTRY" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${ARG_NAME}_objects OBJECT ${ARG_SOURCES})
  target_compile_options(${ARG_NAME}_objects PRIVATE ${CE_DELIVERABLE_FLAGS})
  target_compile_definitions(${ARG_NAME}_objects PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${ARG_NAME}_objects PUBLIC ceplatform ce_sdk)
  add_executable(${ARG_NAME} $<TARGET_OBJECTS:${ARG_NAME}_objects>)
  target_link_libraries(${ARG_NAME} PRIVATE ceplatform ce_startup_${ARG_ENTRY})
endfunction()

# ce_add_library(NAME <name> [DRIVER | TEST_DRIVER] SOURCES ...)
# A shared library named <name>.dll, as the registry and the loaders name it. DRIVER puts it in the
# board's driver folder, where the device manager looks, with a link to it in the test boards' folder;
# TEST_DRIVER puts it in the test boards' folder only; otherwise it goes to lib/. A link, not a copy: the
# loader takes it for the library that a test may have linked already, so both share one state.
function(ce_add_library)
  cmake_parse_arguments(ARG "DRIVER;TEST_DRIVER;DELIVERABLE" "NAME" "SOURCES" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "" SUFFIX ".dll")
  if(ARG_DRIVER)
    set_target_properties(${ARG_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CE_DRIVER_DIR})
    add_custom_command(TARGET ${ARG_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CE_TEST_DRIVER_DIR}
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${ARG_NAME}> ${CE_TEST_DRIVER_DIR}/$<TARGET_FILE_NAME:${ARG_NAME}>
      VERBATIM)
  elseif(ARG_TEST_DRIVER)
    set_target_properties(${ARG_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CE_TEST_DRIVER_DIR})
  endif()
  if(ARG_DELIVERABLE)
    target_compile_options(${ARG_NAME} PRIVATE ${CE_DELIVERABLE_FLAGS})
  endif()
  target_link_libraries(${ARG_NAME} PUBLIC ceplatform ce_sdk)
endfunction()

# ce_add_resources(TARGET <library> SCRIPT <file.rc> [DEPENDS headers...])
# Compiles the resource script with the resource compiler (windres, from the mingw-w64 binutils) into the
# binary .res format and carries the file inside the library, between the exported symbols ce_resources
# and ce_resources_end, where the platform's resource calls find it. The script sees platform/include
# with RC_INVOKED defined, as a resource compiler's script sees its SDK.
enable_language(ASM)
find_program(CE_WINDRES NAMES x86_64-w64-mingw32-windres i686-w64-mingw32-windres windres REQUIRED)
function(ce_add_resources)
  cmake_parse_arguments(ARG "" "TARGET;SCRIPT" "DEPENDS" ${ARGN})
  get_filename_component(script ${ARG_SCRIPT} ABSOLUTE)
  get_filename_component(stem ${ARG_SCRIPT} NAME_WE)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${stem}.res)
  set(carrier ${CMAKE_CURRENT_BINARY_DIR}/${stem}_res.S)
  file(GLOB platform_headers ${PROJECT_SOURCE_DIR}/platform/include/*.h ${PROJECT_SOURCE_DIR}/platform/include/ce/*.h)
  add_custom_command(OUTPUT ${res}
    COMMAND ${CE_WINDRES} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E --preprocessor-arg=-xc
            --preprocessor-arg=-DRC_INVOKED -I ${PROJECT_SOURCE_DIR}/platform/include -I ${CMAKE_CURRENT_SOURCE_DIR}
            -i ${script} -O res -o ${res}
    DEPENDS ${script} ${ARG_DEPENDS} ${platform_headers}
    COMMENT "Compiling resources ${ARG_SCRIPT}" VERBATIM)
  file(CONFIGURE OUTPUT ${carrier} CONTENT [=[
  .section .rodata
  .balign 4
  .globl ce_resources
  .type ce_resources, %object
ce_resources:
  .incbin "@res@"
  .globl ce_resources_end
  .type ce_resources_end, %object
ce_resources_end:
  .section .note.GNU-stack, "", %progbits
]=] @ONLY)
  set_source_files_properties(${carrier} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${ARG_TARGET} PRIVATE ${carrier})
endfunction()
