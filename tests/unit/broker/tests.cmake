# A bounded libFuzzer run over the broker message decoder, when clang can build fuzzers.
# It is built by a plain clang++ command so that the rest of the tree keeps its compiler.
find_program(VEYLA_CLANGXX NAMES clang++ clang++-14)
set(_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz/broker)
if(VEYLA_CLANGXX AND EXISTS ${_fuzz_dir}/ParseMessageFuzz.cpp)
  set(_probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${_probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${VEYLA_CLANGXX} -fsanitize=fuzzer ${_probe} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE _fuzz_ok OUTPUT_QUIET ERROR_QUIET)
  if(_fuzz_ok EQUAL 0)
    set(_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/broker_parse_fuzzer)
    set(_fuzz_srcs ${_fuzz_dir}/ParseMessageFuzz.cpp
                   ${CMAKE_SOURCE_DIR}/src/core/broker/MQTTMessage.cpp
                   ${CMAKE_SOURCE_DIR}/src/core/model/JsonReaders.cpp
                   ${CMAKE_SOURCE_DIR}/src/core/model/Url.cpp
                   ${CMAKE_SOURCE_DIR}/src/core/model/Info.cpp
                   ${CMAKE_SOURCE_DIR}/src/core/model/Utf8.cpp)
    add_custom_command(OUTPUT ${_fuzz_bin}
      COMMAND ${VEYLA_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
              -I${CMAKE_SOURCE_DIR}/src/core ${_fuzz_srcs} -o ${_fuzz_bin}
      DEPENDS ${_fuzz_srcs} ${CMAKE_SOURCE_DIR}/src/core/broker/MQTTMessage.h ${CMAKE_SOURCE_DIR}/src/core/model/JsonReaders.h
      COMMENT "Building the broker message fuzzer with clang")
    add_custom_target(fuzz_broker_parse ALL DEPENDS ${_fuzz_bin})
    set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_broker_corpus)
    file(MAKE_DIRECTORY ${_corpus})
    add_test(NAME unit.broker.ParseMessageFuzz
             COMMAND ${_fuzz_bin} -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -max_len=4096
                     -dict=${_fuzz_dir}/message.dict ${_corpus} ${_fuzz_dir}/seeds)
    set_tests_properties(unit.broker.ParseMessageFuzz PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
  endif()
endif()

if(TARGET veyla-tool)
  add_test(NAME unit.broker.BrokerTool
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:veyla-tool> -P ${CMAKE_CURRENT_LIST_DIR}/broker_tool.cmake)
  set_tests_properties(unit.broker.BrokerTool PROPERTIES LABELS unit)
endif()
