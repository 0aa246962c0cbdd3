# Run by `cmake --install` before anything is copied: what would leave a half-done install
# stops it here, with nothing changed.
#   VELMARINDO_DESKTOP_ENTRY is set by the caller.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# CMake's own copying reads a backslash as a folder separator and would install elsewhere.
if(root MATCHES "\\\\")
  message(FATAL_ERROR
    "Der Pfad „${root}“ enthält einen umgekehrten Schrägstrich („\\“); beim Kopieren würde "
    "er als Ordnertrenner gelesen und Velmarindo an anderer Stelle installiert. Es wurde "
    "nichts installiert. Bitte ein Präfix ohne „\\“ wählen.")
endif()
set(home "${root}/lib/velmarindo")

# A link that leads nowhere would be written through, or break the data folder half-way.
foreach(path "${home}" "${home}/data" "${home}/data/database" "${home}/data/todo"
        "${home}/data/settings")
  if(IS_SYMLINK "${path}" AND NOT EXISTS "${path}")
    file(READ_SYMLINK "${path}" target)
    message(FATAL_ERROR
      "„${path}“ ist eine Verknüpfung auf „${target}“, das es nicht gibt. Es wurde nichts "
      "installiert. Bitte das Ziel der Verknüpfung wiederherstellen oder die Verknüpfung "
      "entfernen.")
  endif()
endforeach()
foreach(folder "${home}" "${home}/data")
  if(EXISTS "${folder}" AND NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR
      "„${folder}“ ist eine Datei, kein Ordner. Es wurde nichts installiert.")
  endif()
endforeach()

# The launcher's command must be one it can name.
include("${VELMARINDO_DESKTOP_ENTRY}")
velmarindo_exec_argument(exec "${CMAKE_INSTALL_PREFIX}/bin/velmarindo")
