# Runs PROGRAM --help (and -h, --version) on a platform that does not exist and with VIZARA_HOME
# at HOME: the answer must come before Qt starts and before the working folder is made.
file(REMOVE_RECURSE "${HOME}" "${HOME}-config")
set(ENV{QT_QPA_PLATFORM} "no-such-platform")
set(ENV{VIZARA_HOME} "${HOME}")
set(ENV{XDG_CONFIG_HOME} "${HOME}-config")

foreach(option --help -h)
  execute_process(COMMAND "${PROGRAM}" ${option} TIMEOUT 60
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "Vizara ${option}: expected exit code 0, got ${code}\n${out}${err}")
  endif()
  foreach(word VIZARA_HOME VIZARA_CAMERAS QT_QPA_PLATFORM "Usage: vizara" "用法：vizara")
    string(FIND "${out}" "${word}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "Vizara ${option}: expected '${word}' in the output, got:\n${out}")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND "${PROGRAM}" --version TIMEOUT 60 RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "^Vizara [0-9]+\\.[0-9]+")
  message(FATAL_ERROR "Vizara --version: expected 'Vizara <version>' and exit code 0, got ${code}:\n${out}${err}")
endif()

if(EXISTS "${HOME}" OR EXISTS "${HOME}-config")
  message(FATAL_ERROR "Vizara --help made the working folder ${HOME} or the settings under ${HOME}-config; "
          "it must answer before start-up")
endif()
