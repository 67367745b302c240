# The dev server's instructor page in the real web engine, after the client's own HTTP layer
# has sent an exam's evidence: its own program, since only it links Qt WebEngine.
if(TARGET veyla_desktop AND TARGET veyla-devserver)
  find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets Test)
  if(TARGET Qt6::WebEngineWidgets)
    # A TLS mosquitto as the broker tests start it, for the page's message form.
    add_executable(desktop_instructorpage ${CMAKE_CURRENT_LIST_DIR}/InstructorPageTest.cpp
      ${CMAKE_SOURCE_DIR}/tests/integration/broker/BrokerProcess.cpp)
    target_include_directories(desktop_instructorpage PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../exammode ${CMAKE_CURRENT_LIST_DIR}/../support
      ${CMAKE_SOURCE_DIR}/tests/integration/broker)
    target_link_libraries(desktop_instructorpage PRIVATE veyla_core veyla_test_support Qt6::WebEngineWidgets Qt6::Test GTest::gmock)
    add_dependencies(desktop_instructorpage veyla-devserver)
    add_test(NAME desktop.instructorpage COMMAND desktop_instructorpage)
    set_tests_properties(desktop.instructorpage PROPERTIES LABELS desktop TIMEOUT 300
      ENVIRONMENT "${VEYLA_TEST_ENV};QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu")
  endif()
endif()
