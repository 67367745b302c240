# Runs veyla-tool over a table of links; each row: arguments, exit code, text expected on
# standard output (a fragment) and standard error (exact).

function(expect_run rc_want out_fragment err_want)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc_want STREQUAL "0")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${ARGN}: exit ${rc}, want 0 (stderr: ${err})")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${ARGN}: exit 0, want a failure")
  endif()
  if(NOT out_fragment STREQUAL "")
    string(FIND "${out}" "${out_fragment}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${ARGN}: stdout lacks '${out_fragment}':\n${out}")
    endif()
  endif()
  if(NOT "${err}" STREQUAL "${err_want}")
    message(SEND_ERROR "${ARGN}: stderr is '${err}', want '${err_want}'")
  endif()
endfunction()

expect_run(0 "\"name\": \"Anna Lee\"" "" link "veyla:!sprnt!-Q%40QEV7/Anna%20Lee")
expect_run(0 "\"name\": null" "" link "veyla:!sprnt!-Q@QEV7")
expect_run(0 "\"versionEndpoint\": \"notification/mac_version/\""
           "moodle components are separated successfully\nSetting different date format\n"
           link "veyla:Q@Q03-Q@Q42-Q@QAnn-Q@Q2024-3-5%2009:5-Q@Q2024-3-5%2010:5-Q@Q60-Q@Qhttps://q.example/v?id=1-Q@QQuiz-Q@Q-Q@Qhttps://q.example/a.png-Q@Qs1")
expect_run(0 "\"url\": \"https://q.example/v?id=1&startquiz=s1\""
           "moodle components are separated successfully\n"
           link "veyla:Q@Q7-Q@Q42-Q@QAnn-Q@Q2024-03-05%2009:05-Q@Q2024-03-05%2010:05-Q@Q60-Q@Qhttps://q.example/v?id=1-Q@QQuiz-Q@Q-Q@Qhttps://q.example/a.png-Q@Qs1")
expect_run(1 "" "Cannot separate moodle components\n" link "veyla:Q@Q1-Q@Q2-Q@Q3")
expect_run(1 "" "Cannot separate sprent components from urlString\n" link "veyla:!sprnt!-Q@Q")
expect_run(1 "" "Cannot remove percent encoding\n" link "veyla:!sprnt!-Q@QEV/%C3%28")
expect_run(1 "" "moodle components are separated successfully\nSetting different date format\nUnexpected start and end date captured!\n"
           link "veyla:Q@Q7-Q@Q42-Q@QAnn-Q@Qnoon-Q@Q2024-03-05%2010:05-Q@Q60-Q@Qhttps://q.example/v-Q@QQuiz-Q@Q-Q@Qx-Q@Qs1")
expect_run(0 "\"isRecording\": true" "" link "veyla://service?%7B%22isRecording%22%3Atrue%7D")
expect_run(1 "" "FAILED to DECODE url: veyla://service?%5B%5D\n" link "veyla://service?%5B%5D")
expect_run(2 "" "usage: veyla-tool link URL\n" link)
expect_run(0 "\nBuild: INTEL\n-------------------------------\n" "" sysinfo)
