# libass with the libraries it shapes and draws text with (FriBidi, FreeType, HarfBuzz): Debian's
# libass-dev natively, the cached static cross-build (made by scripts/setup) for Win32. Defines
# the target corvane::libass.
find_package(PkgConfig REQUIRED)
add_library(corvane_libass INTERFACE)
add_library(corvane::libass ALIAS corvane_libass)
if(WIN32)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/ffmpeg-config subs-prefix
                  OUTPUT_VARIABLE LIBASS_WIN32_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${LIBASS_WIN32_PREFIX}/.complete")
    message(FATAL_ERROR "No Win32 libass at ${LIBASS_WIN32_PREFIX}: run scripts/setup first")
  endif()
  # Only that prefix is searched, and only for this call: FFmpeg's search stays its own.
  foreach(_what libs cflags-only-I)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${LIBASS_WIN32_PREFIX}/lib/pkgconfig"
                            PKG_CONFIG_PATH= ${PKG_CONFIG_EXECUTABLE} --static --${_what} libass
                    OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "pkg-config found no Win32 libass in ${LIBASS_WIN32_PREFIX}")
    endif()
    separate_arguments(_out UNIX_COMMAND "${_out}")
    set(_libass_${_what} ${_out})
  endforeach()
  list(TRANSFORM _libass_cflags-only-I REPLACE "^-I" "")
  target_include_directories(corvane_libass SYSTEM INTERFACE ${_libass_cflags-only-I})
  target_link_libraries(corvane_libass INTERFACE ${_libass_libs})
else()
  pkg_check_modules(LIBASS REQUIRED IMPORTED_TARGET libass)
  target_link_libraries(corvane_libass INTERFACE PkgConfig::LIBASS)
endif()
