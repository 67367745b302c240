# The calibration photographs that the match threshold is checked against.
if(TARGET integration_face)
  target_compile_definitions(integration_face PRIVATE VEYLA_FACES_CALIBRATION_DIR="${CMAKE_SOURCE_DIR}/tests/data/faces-calibration")
endif()
# The accuracy report is checked through `veyla-tool face calibrate`: build it first.
if(TARGET integration_face AND TARGET veyla-tool)
  add_dependencies(integration_face veyla-tool)
endif()
