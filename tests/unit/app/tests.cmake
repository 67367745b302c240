# The link and sysinfo commands as deployers run them: exit codes and exact texts.
if(TARGET veyla-tool)
  add_test(NAME unit.app.LinkTool
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:veyla-tool> -P ${CMAKE_CURRENT_LIST_DIR}/link_tool.cmake)
  set_tests_properties(unit.app.LinkTool PROPERTIES LABELS unit)
endif()
