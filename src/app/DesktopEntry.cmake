# The launcher written from its template (velmarindo.desktop.in), by `cmake --install`.

# One program argument as a desktop entry's Exec key takes it: in double quotes, with '"',
# '`', '$' and '\' escaped by a backslash and '%' doubled (it starts a field code); then the
# escape of every string value on top, which doubles each backslash once more. A line break
# or tab in the path cannot be written so that every launcher reads it back.
function(velmarindo_exec_argument out value)
  if(value MATCHES "[\n\r\t]")
    message(FATAL_ERROR
      "Der Pfad „${value}“ enthält einen Zeilenumbruch oder Tabulator; damit lässt sich "
      "kein Starter schreiben. Es wurde nichts installiert. Bitte ein anderes Präfix wählen.")
  endif()
  string(REPLACE "\\" "\\\\" quoted "${value}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "\"${quoted}\"")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# Every Exec line of the template names the program as @VELMARINDO_COMMAND@ (bare or in
# double quotes, arguments may follow); each gets `command` quoted as above. Nothing but an
# Exec line may name it, as the quoting is that key's own.
function(velmarindo_write_desktop_entry template output command)
  velmarindo_exec_argument(exec "${command}")
  file(READ "${template}" text)
  set(VELMARINDO_COMMAND "@VELMARINDO_COMMAND@")
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\"@VELMARINDO_COMMAND@\"" "@VELMARINDO_COMMAND@" text "${text}")
  string(REGEX MATCHALL "[^\n]*@VELMARINDO_COMMAND@" uses "${text}")
  foreach(use IN LISTS uses)
    if(NOT use MATCHES "^Exec=")
      message(FATAL_ERROR "${template}: nur eine Exec-Zeile darf das Programm nennen: ${use}")
    endif()
  endforeach()
  string(REPLACE "@VELMARINDO_COMMAND@" "${exec}" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()

# As a script, for a launcher of a program elsewhere:
#   cmake -DTEMPLATE=<velmarindo.desktop.in> -DOUTPUT=<file> -DCOMMAND=<program> -P DesktopEntry.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmarindo_write_desktop_entry("${TEMPLATE}" "${OUTPUT}" "${COMMAND}")
endif()
