# Runs `veyla-tool event` on a few answers and checks exit codes, errors and the printed record.
file(MAKE_DIRECTORY ${WORK})

function(run_event name input expected_rc)
  file(WRITE ${WORK}/${name}.json "${input}")
  execute_process(COMMAND ${TOOL} event ${ARGN}
                  INPUT_FILE ${WORK}/${name}.json
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_equal name actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: got '${actual}', expected '${expected}'")
  endif()
endfunction()

run_event(joined [=[{"status":"success","end":5,"event_type":true,"student_code":"0042",
  "eve_name":"Math: Final","allowed_w":"['$a.example/x', 'b.example/y*']","access_type":0}]=] 0
  --code EV-1 --name "Ada L")
string(JSON name GET "${out}" studentName)
string(JSON code GET "${out}" eventCode)
string(JSON student GET "${out}" studentCode)
string(JSON sites LENGTH "${out}" allowedWebsite)
string(JSON public LENGTH "${out}" publicWebList)
string(JSON message GET "${out}" startingStateMessage)
string(JSON pairing GET "${out}" session pairingText)
expect_equal(name "${name}" "Ada L")
expect_equal(code "${code}" "EV-1")
expect_equal(studentCode "${student}" "42")
expect_equal(allowedWebsite "${sites}" "2")
expect_equal(publicWebList "${public}" "1")
expect_equal(message "${message}" "Event has started")
expect_equal(pairing "${pairing}" "Veyla@#@42@#@EV-1@#@Ada L@#@0@#@1")

run_event(not_json "status: success" 1)
expect_equal(not_json "${err}" "Event code may be incorrect\n")
run_event(no_end [=[{"status":"success","event_type":true}]=] 1)
expect_equal(no_end "${err}" "Undefined key `end`\n")
run_event(ended [=[{"status":"ENDED"}]=] 1)
expect_equal(ended "${err}" "This exam has ended\n")
