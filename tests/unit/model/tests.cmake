# The event command as deployers use it: a server answer on standard input.
if(TARGET veyla-tool)
  add_test(NAME unit.model.EventTool
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:veyla-tool> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/event_tool
                   -P ${CMAKE_CURRENT_LIST_DIR}/event_tool.cmake)
  set_tests_properties(unit.model.EventTool PROPERTIES LABELS unit)
endif()
