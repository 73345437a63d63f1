# Validates the installed desktop entry and AppStream metainfo under ROOT/usr with the
# desktop's own tools; skipped when neither is installed (tools/build.sh installs both).
set(prefix "${ROOT}/usr")
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE AND NOT APPSTREAMCLI)
  message("SKIPPED: neither desktop-file-validate (desktop-file-utils) nor appstreamcli (appstream) is installed")
  return()
endif()

if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${prefix}/${DATADIR}/applications/${APP_ID}.desktop"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # It exits 0 on hints and warnings too; only a clean report is accepted.
  if(NOT code EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: expected no complaints, got (${code}):\n${out}${err}")
  endif()
else()
  message("desktop-file-validate not installed (desktop-file-utils): the desktop entry is not checked")
endif()

if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --pedantic
                          "${prefix}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate: expected the metainfo to pass, got (${code}):\n${out}${err}")
  endif()
else()
  message("appstreamcli not installed (appstream): the metainfo is not checked")
endif()
