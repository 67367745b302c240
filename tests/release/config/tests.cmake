# A release build (VEYLA_DEV_OVERRIDES=OFF) must not let the environment move its server,
# broker, resources, temporary exam folder or ffmpeg. A second whole build would be too dear,
# so this target links the client's code with a release copy of the build configuration,
# which takes the place of the development one.
add_executable(release_config ${CMAKE_CURRENT_LIST_DIR}/ReleaseConfigTest.cpp
                              ${CMAKE_SOURCE_DIR}/src/core/platform/BuildConfig.cpp)
target_compile_definitions(release_config PRIVATE
  VEYLA_DEV_OVERRIDES=0
  VEYLA_SERVER_URL="https://proctor.example/"
  VEYLA_BROKER_HOST="broker.proctor.example"
  VEYLA_RESOURCES_DIR="/opt/veyla/resources"
  VEYLA_FFMPEG="/bin/sh")
target_link_libraries(release_config PRIVATE veyla_core veyla_test_support GTest::gmock_main)
veyla_discover_tests(release_config "unit.release." unit 600 ENV ${VEYLA_TEST_ENV})
