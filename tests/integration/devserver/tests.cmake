# Integration tests start the built veyla-devserver program, so it is built with each of them.
if(TARGET veyla-devserver)
  file(GLOB _devserver_areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../*)
  foreach(_area ${_devserver_areas})
    if(TARGET integration_${_area})
      add_dependencies(integration_${_area} veyla-devserver)
    endif()
  endforeach()
endif()
