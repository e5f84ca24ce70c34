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

# ce_add_library(NAME <name> [DRIVER] SOURCES ...)
# A shared library named <name>.dll, as the registry and the loaders name it. DRIVER puts it in the
# board's driver folder, where the device manager looks; otherwise it goes to lib/.
function(ce_add_library)
  cmake_parse_arguments(ARG "DRIVER;DELIVERABLE" "NAME" "SOURCES" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES PREFIX "" SUFFIX ".dll")
  if(ARG_DRIVER)
    set_target_properties(${ARG_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CE_DRIVER_DIR})
  endif()
  if(ARG_DELIVERABLE)
    target_compile_options(${ARG_NAME} PRIVATE ${CE_DELIVERABLE_FLAGS})
  endif()
  target_link_libraries(${ARG_NAME} PUBLIC ceplatform ce_sdk)
endfunction()
