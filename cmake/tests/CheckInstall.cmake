# Installs the build tree BUILD_DIR under ROOT/usr and checks the installed tree: exactly the
# program and its lower-case command, its libraries, the desktop files and the EXTRA files (nothing missing, nothing stray
# such as test programs), and that the installed program runs on its own RPATH.
set(prefix "${ROOT}/usr")
file(REMOVE_RECURSE "${ROOT}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${code}):\n${out}${err}")
endif()

set(expected
  "${BINDIR}/Vizara"
  "${BINDIR}/vizara"
  "${DATADIR}/applications/${APP_ID}.desktop"
  "${DATADIR}/metainfo/${APP_ID}.metainfo.xml"
  "${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg"
  "${DATADIR}/icons/hicolor/48x48/apps/${APP_ID}.png"
  "${DATADIR}/icons/hicolor/128x128/apps/${APP_ID}.png"
  "${MANDIR}/man1/vizara.1")
foreach(library ${LIBRARIES})
  list(APPEND expected "${LIBDIR}/lib${library}.so")
endforeach()
# EXTRA: further installed files, relative to the prefix.
list(APPEND expected ${EXTRA})
list(SORT expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT found)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  string(REPLACE ";" "\n  " found_lines "${found}")
  message(FATAL_ERROR "Installed files differ.\nExpected:\n  ${expected_lines}\nFound:\n  ${found_lines}")
endif()

# The lower-case command is a relative link to the program beside it, not a copy (a copy's
# $ORIGIN would still work, but two programs would drift apart on an upgrade).
set(command "${prefix}/${BINDIR}/vizara")
if(NOT IS_SYMLINK "${command}")
  message(FATAL_ERROR "${BINDIR}/vizara is not a symbolic link")
endif()
file(READ_SYMLINK "${command}" target)
if(NOT target STREQUAL "Vizara")
  message(FATAL_ERROR "${BINDIR}/vizara points to '${target}', expected 'Vizara' beside it")
endif()

# The build tree's RPATH is gone from the installed program: it starts only if its own RPATH
# finds the installed libraries. A program that ignored --help would start for real: a platform that cannot load makes it stop
# at once instead of waiting in a dialog, and a working folder of its own keeps the user's apart.
unset(ENV{LD_LIBRARY_PATH})
set(ENV{QT_QPA_PLATFORM} "no-such-platform")
set(ENV{VIZARA_HOME} "${ROOT}/home")
set(ENV{XDG_CONFIG_HOME} "${ROOT}/config")
# Both names, as a user types them; through the link $ORIGIN is still the bin folder.
foreach(name Vizara vizara)
  execute_process(COMMAND "${prefix}/${BINDIR}/${name}" --help TIMEOUT 60
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0 OR NOT out MATCHES "VIZARA_HOME")
    message(FATAL_ERROR "The installed ${name} --help: expected exit code 0 and the usage, got ${code}:\n${out}${err}\n"
            "Check the program's INSTALL_RPATH against where the libraries are installed.")
  endif()
endforeach()
