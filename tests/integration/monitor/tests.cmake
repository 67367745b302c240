# The monitors over the real Linux sources (ffmpeg camera) against veyla-devserver.
if(TARGET integration_monitor)
  target_link_libraries(integration_monitor PRIVATE veyla_platform_linux)
  # The proctoring test runs `veyla-tool proctor`: build it first.
  add_dependencies(integration_monitor veyla-tool)
endif()
