# The storage integration test runs veyla-tool encrypt/decrypt: build it first.
if(TARGET integration_storage)
  add_dependencies(integration_storage veyla-tool)
endif()
