# The monitors over the real Linux sources (ffmpeg camera) against veyla-devserver.
if(TARGET integration_monitor)
  target_link_libraries(integration_monitor PRIVATE veyla_platform_linux)
  # The proctoring test runs `veyla-tool proctor`: build it first.
  add_dependencies(integration_monitor veyla-tool)
endif()
# The companion monitor's test starts mosquitto as the broker tests do.
if(TARGET integration_monitor)
  target_sources(integration_monitor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/broker/BrokerProcess.cpp)
  target_include_directories(integration_monitor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/broker)
endif()
