# veyla-tool broker refuses to start without an event code: the code names every topic.
function(expect_refusal err_want)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT rc EQUAL 2)
    message(SEND_ERROR "${ARGN}: exit ${rc}, want 2 (stderr: ${err})")
  endif()
  if(NOT "${err}" STREQUAL "${err_want}")
    message(SEND_ERROR "${ARGN}: stderr is '${err}', want '${err_want}'")
  endif()
endfunction()

set(usage "usage: veyla-tool broker --event answer.json --code C [--host H] [--port P] [--certs DIR] [--seconds S]\n")
expect_refusal("${usage}" broker --event answer.json)
expect_refusal("${usage}" broker --code EV1)
# An empty argument does not survive a CMake list, so this one is spelled out.
execute_process(COMMAND ${TOOL} broker --event answer.json --code "" RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 20)
if(NOT rc EQUAL 2 OR NOT err STREQUAL "The event code (--code) must not be empty: it names the broker topics\n")
  message(SEND_ERROR "broker --code '': exit ${rc}, stderr '${err}'")
endif()
