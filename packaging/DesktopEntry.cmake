# Runs at install time: writes the desktop entry with the full path of the installed bin/velmora,
# so that the menu starts the program also where that folder is not on the search path (a new
# ~/.local/bin is only added at the next login).
set(exec "${CMAKE_INSTALL_PREFIX}/bin/velmora")
string(REPLACE "%" "%%" exec "${exec}")
if(NOT exec MATCHES "^[-A-Za-z0-9/._+%]+$")
  # Quoted as desktop entries want it: a backslash before " ` $ and \, then every backslash
  # doubled once more for the escapes of the file's strings.
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(VELMORA_EXEC "${exec}")
configure_file("${VELMORA_DESKTOP_IN}" "${VELMORA_DESKTOP_OUT}" @ONLY)
file(INSTALL "${VELMORA_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
