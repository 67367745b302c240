# The veyla: link scheme: `cmake --install` writes the desktop entry into the prefix's
# applications folder (the prefix known only then, so `--prefix` is honoured);
# scripts/install-desktop-entry does the same for one user's build.
install(CODE "
  set(VEYLA_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veyla\")
  if(VEYLA_DESKTOP_EXEC MATCHES \"[^A-Za-z0-9_./+,:@=-]\")
    message(WARNING \"No desktop entry: \${VEYLA_DESKTOP_EXEC} would need quoting in Exec\")
  else()
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/veyla.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/resources/desktop/veyla.desktop.in\" \"\${entry}\" @ONLY)
  endif()
")
