# Run by `cmake --install`: what is made at the destination rather than copied there.
#   VELMARINDO_MKDB, VELMARINDO_MAKE_DATA, VELMARINDO_DESKTOP_IN, VELMARINDO_AUTOSTART_IN,
#   VELMARINDO_DESKTOP_ENTRY, VELMARINDO_DATA_BESIDE are set by the caller.
# The data folder is made when it is missing and gets a new database only when there is
# none: an existing database, ToDo file or settings file is never touched. Without it (the
# package) the program keeps its data in the user's home.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(home "${root}/lib/velmarindo")

if(VELMARINDO_DATA_BESIDE)
  set(MKDB "${VELMARINDO_MKDB}")
  set(DATABASE "${home}/data/database")
  set(DEMO 0)
  if(EXISTS "${DATABASE}")
    message(STATUS "Kept: ${DATABASE}")
  else()
    message(STATUS "Installing: ${DATABASE}")
  endif()
  include("${VELMARINDO_MAKE_DATA}")
  file(MAKE_DIRECTORY "${home}/data")
endif()

# The commands in bin start the program and the database tool in their own folder, where
# they find their data (both resolve the link to their real place).
file(MAKE_DIRECTORY "${root}/bin")
foreach(command velmarindo velmarindo-mkdb)
  file(REMOVE "${root}/bin/${command}")
  file(CREATE_LINK "../lib/velmarindo/${command}" "${root}/bin/${command}" SYMBOLIC)
  message(STATUS "Installing: ${root}/bin/${command} -> ../lib/velmarindo/${command}")
endforeach()

# The launcher names the command by its full path: bin under a per-user prefix is not
# always on the desktop session's search path.
include("${VELMARINDO_DESKTOP_ENTRY}")
velmarindo_write_desktop_entry("${VELMARINDO_DESKTOP_IN}"
  "${root}/share/applications/velmarindo.desktop" "${CMAKE_INSTALL_PREFIX}/bin/velmarindo")
message(STATUS "Installing: ${root}/share/applications/velmarindo.desktop")
# The entry to copy into ~/.config/autostart: the start with the session shows only the
# icon. Beside the program rather than in share/velmarindo, which in the user's home is the
# data folder of an install to /usr.
velmarindo_write_desktop_entry("${VELMARINDO_AUTOSTART_IN}"
  "${home}/velmarindo-autostart.desktop" "${CMAKE_INSTALL_PREFIX}/bin/velmarindo")
message(STATUS "Installing: ${home}/velmarindo-autostart.desktop")
