# The veyla: link scheme: `cmake --install` puts the desktop entry into the prefix's
# applications folder; scripts/install-desktop-entry does the same for one user's build.
set(VEYLA_DESKTOP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/veyla")
if(VEYLA_DESKTOP_EXEC MATCHES "[^A-Za-z0-9_./+,:@=-]")
  message(WARNING "No desktop entry is installed: the prefix ${CMAKE_INSTALL_PREFIX} needs quoting in Exec")
else()
  configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/veyla.desktop.in ${CMAKE_BINARY_DIR}/veyla.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/veyla.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
