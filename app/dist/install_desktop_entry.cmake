# Writes <prefix>/Resources/velnor.desktop from VELNOR_DESKTOP_TEMPLATE at
# install time, naming <prefix>/bin/Velnor. The path is quoted as the Desktop
# Entry format asks: inside double quotes, \ " ` and $ get a backslash.
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/Velnor")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
set(VELNOR_DESKTOP_EXEC "\"${_exec}\"")
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/Resources/velnor.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${VELNOR_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
