# The answer recorders over the real Linux sources (PulseAudio, ffmpeg camera).
if(TARGET integration_exammode)
  target_link_libraries(integration_exammode PRIVATE veyla_platform_linux)
endif()
# The exam page's own behaviour, run under node with a stand-in for the document.
find_program(VEYLA_NODE NAMES node nodejs)
if(VEYLA_NODE)
  add_test(NAME integration.exammode.ExamPage
           COMMAND ${VEYLA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/integration/exammode/ExamPageTest.js ${CMAKE_SOURCE_DIR}/resources/exam)
  set_tests_properties(integration.exammode.ExamPage PROPERTIES LABELS integration TIMEOUT 60)
endif()
