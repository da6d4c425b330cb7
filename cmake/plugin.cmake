# The plugin module: the host room (and the rooms below it) as one DLL (Win32) or one shared object (native) whose
# only export is XMPIN_GetInterface, as src/resources/xmp-corvane.def lists it. The module is
# written to the top of the build directory, beside corvane-host.
set(CORVANE_DEF ${CMAKE_SOURCE_DIR}/src/resources/xmp-corvane.def)
file(GLOB CORVANE_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/resources/*.rc)
if(WIN32 AND CORVANE_RESOURCES)
  enable_language(RC)
endif()

if(NOT WIN32)
  # The same export list for the dynamic linker: everything else stays local.
  file(STRINGS ${CORVANE_DEF} _def_lines)
  set(_exports "")
  set(_in_exports OFF)
  foreach(line IN LISTS _def_lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^;" OR line STREQUAL "")
      continue()
    elseif(line MATCHES "^EXPORTS")
      set(_in_exports ON)
    elseif(_in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      string(APPEND _exports "    ${CMAKE_MATCH_1};\n")
    endif()
  endforeach()
  set(CORVANE_EXPORT_MAP ${CMAKE_BINARY_DIR}/xmp-corvane.map)
  file(WRITE ${CORVANE_EXPORT_MAP} "{\n  global:\n${_exports}  local: *;\n};\n")
endif()

# corvane_plugin(<target> <host library> [OUTPUT_NAME <name>])
function(corvane_plugin name core)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${name})
  endif()
  if(WIN32)
    add_library(${name} SHARED ${CORVANE_DEF} ${CORVANE_RESOURCES})
    # The export and the entry routine live in the host library; make the linker take them.
    # Shipped without debug information: FFmpeg's alone would make it some 80 MB.
    target_link_options(${name} PRIVATE -Wl,-u,_XMPIN_GetInterface@8 -Wl,-u,_DllMain@12 -Wl,-S)
  else()
    add_library(${name} MODULE ${CORVANE_DEF})
    target_link_options(${name} PRIVATE -Wl,-u,XMPIN_GetInterface -Wl,--no-undefined
                        -Wl,--version-script=${CORVANE_EXPORT_MAP})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CORVANE_EXPORT_MAP})
  endif()
  target_link_libraries(${name} PRIVATE ${core})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${P_OUTPUT_NAME} LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

corvane_plugin(xmp-corvane corvane_host)
