# Run by `cmake --install`: what is made at the destination rather than copied there.
#   VELMARINDO_MKDB, VELMARINDO_MAKE_DATA, VELMARINDO_DESKTOP_IN are set by the caller.
# The data folder is made when it is missing and gets a new database only when there is
# none: an existing database, ToDo file or settings file is never touched.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(home "${root}/lib/velmarindo")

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

# The command in bin starts the program in its own folder, where it finds its data.
file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${root}/bin/velmarindo")
file(CREATE_LINK "../lib/velmarindo/velmarindo" "${root}/bin/velmarindo" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/velmarindo -> ../lib/velmarindo/velmarindo")

# The launcher names the command by its full path: bin under a per-user prefix is not
# always on the desktop session's search path.
set(VELMARINDO_COMMAND "${CMAKE_INSTALL_PREFIX}/bin/velmarindo")
configure_file("${VELMARINDO_DESKTOP_IN}" "${root}/share/applications/velmarindo.desktop" @ONLY)
message(STATUS "Installing: ${root}/share/applications/velmarindo.desktop")
