# The exam page in the real web engine under an X server of its own, with a stand-in bridge:
# its own program, since only it links Qt WebEngine.
if(TARGET veyla_desktop)
  find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets Test)
  if(TARGET Qt6::WebEngineWidgets)
    add_executable(desktop_exampage ${CMAKE_CURRENT_LIST_DIR}/ExamPageTest.cpp)
    target_include_directories(desktop_exampage PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
    target_link_libraries(desktop_exampage PRIVATE veyla_desktop veyla_test_support Qt6::WebEngineWidgets Qt6::Test GTest::gmock)
    add_test(NAME desktop.exampage COMMAND desktop_exampage)
    set_tests_properties(desktop.exampage PROPERTIES LABELS desktop TIMEOUT 300
      ENVIRONMENT "${VEYLA_TEST_ENV};QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox --disable-gpu")
  endif()
endif()
