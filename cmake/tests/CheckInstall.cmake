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
  "${MANDIR}/man1/vizara.1.gz"
  "${MANDIR}/man1/Vizara.1.gz")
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

# The manual page is compressed as Debian's policy asks, gzip -9 -n: the header holds no file
# name and no time (bytes 3 and 4-7), so that two builds give the same bytes, and says "best
# compression" (byte 8).
set(page "${prefix}/${MANDIR}/man1/vizara.1.gz")
file(READ "${page}" header LIMIT 10 HEX)
string(SUBSTRING "${header}" 0 4 magic)
string(SUBSTRING "${header}" 6 2 flags)
string(SUBSTRING "${header}" 8 8 mtime)
string(SUBSTRING "${header}" 16 2 extra)
if(NOT magic STREQUAL "1f8b" OR NOT flags STREQUAL "00" OR NOT mtime STREQUAL "00000000" OR NOT extra STREQUAL "02")
  message(FATAL_ERROR "${MANDIR}/man1/vizara.1.gz: expected a gzip -9 -n file (header 1f8b08000000000002..), "
          "got the header ${header}")
endif()
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -dc "${page}" RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT text MATCHES "^\\.TH VIZARA 1 ")
  message(FATAL_ERROR "${MANDIR}/man1/vizara.1.gz does not unpack to the manual page (${code}): ${err}")
endif()

# The program's other name has the same page, through a relative link.
file(READ_SYMLINK "${prefix}/${MANDIR}/man1/Vizara.1.gz" target)
if(NOT target STREQUAL "vizara.1.gz")
  message(FATAL_ERROR "${MANDIR}/man1/Vizara.1.gz points to '${target}', expected 'vizara.1.gz' beside it")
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
