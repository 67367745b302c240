# The exam integration test also runs `veyla-tool exam`: build it first.
if(TARGET integration_exam)
  add_dependencies(integration_exam veyla-tool)
  target_link_libraries(integration_exam PRIVATE veyla_exam_rehearsal)
endif()
