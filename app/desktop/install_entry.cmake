# Run by `cmake --install`: writes the desktop entry with the installed executable's full
# path, which only the install knows (`--prefix` may differ from the configured prefix),
# and installs it into share/applications. The install(CODE) before this script sets
# LORVANEL_APP_ID, lorvanel_entry_template, lorvanel_entry_staging, lorvanel_bindir and
# lorvanel_datadir.

if(IS_ABSOLUTE "${lorvanel_bindir}")
  set(executable "${lorvanel_bindir}/lorvanel")
else()
  set(executable "${CMAKE_INSTALL_PREFIX}/${lorvanel_bindir}/lorvanel")
endif()

# The Exec value: a path with characters that the desktop entry format reserves goes in
# double quotes, with ", `, $ and \ escaped inside them; "%" is doubled (field codes), and
# the whole value then escapes its backslashes as every string value does.
set(desktop_exec "${executable}")
string(REPLACE "%" "%%" desktop_exec "${desktop_exec}")
if(desktop_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" desktop_exec "${desktop_exec}")
  set(desktop_exec "\"${desktop_exec}\"")
endif()
string(REPLACE "\\" "\\\\" desktop_exec "${desktop_exec}")

if(IS_ABSOLUTE "${lorvanel_datadir}")
  set(applications "${lorvanel_datadir}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${lorvanel_datadir}/applications")
endif()
# Staged per destination, so that installs into different prefixes at once stay apart.
string(MD5 destination "$ENV{DESTDIR}${applications}")
set(entry "${lorvanel_entry_staging}/${destination}/${LORVANEL_APP_ID}.desktop")
configure_file("${lorvanel_entry_template}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${entry}")
file(REMOVE_RECURSE "${lorvanel_entry_staging}/${destination}")
