# Hardening flags as Debian builds its packages: dpkg-buildflags with every
# hardening feature on (hardening=+all adds bindnow to the default fortify,
# stack protector, format checks and relro). The optimisation and debug
# flags it also gives are left to CMAKE_BUILD_TYPE. Without dpkg-buildflags
# the same flags by name. Off for the sanitizer build, where the
# sanitizers' own checks stand in for fortify.
option(ZUBX_HARDENING "Build with Debian's hardening flags" ON)

if(ZUBX_HARDENING AND NOT ZUBX_SANITIZE)
  find_program(ZUBX_DPKG_BUILDFLAGS dpkg-buildflags)
  set(_zubx_flags)
  if(ZUBX_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${ZUBX_DPKG_BUILDFLAGS} --get ${kind}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _value
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(_value UNIX_COMMAND "${_value}")
      list(FILTER _value EXCLUDE REGEX "^-(g|O.*)$")
      set(_zubx_${kind} ${_value})
    endforeach()
  else()
    set(_zubx_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(_zubx_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(_zubx_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  # Fortify needs optimisation; a Debug build would only warn about it.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER _zubx_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  add_compile_options(${_zubx_CPPFLAGS} ${_zubx_CXXFLAGS})
  add_link_options(${_zubx_LDFLAGS})
  list(JOIN _zubx_CPPFLAGS " " _shown)
  string(APPEND _shown " " "${_zubx_CXXFLAGS}" " " "${_zubx_LDFLAGS}")
  string(REPLACE ";" " " _shown "${_shown}")
  message(STATUS "zubX hardening flags: ${_shown}")
endif()
