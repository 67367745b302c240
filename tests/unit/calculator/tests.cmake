# A bounded libFuzzer run over the calculator's evaluator and its keys, when clang can build fuzzers.
find_program(VEYLA_CLANGXX NAMES clang++ clang++-14)
set(_calc_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz/calculator)
if(VEYLA_CLANGXX)
  set(_probe ${CMAKE_CURRENT_BINARY_DIR}/calc_fuzz_probe.cpp)
  file(WRITE ${_probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${VEYLA_CLANGXX} -fsanitize=fuzzer ${_probe} -o ${CMAKE_CURRENT_BINARY_DIR}/calc_fuzz_probe
                  RESULT_VARIABLE _calc_fuzz_ok OUTPUT_QUIET ERROR_QUIET)
  if(_calc_fuzz_ok EQUAL 0)
    set(_calc_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/calculator_fuzzer)
    set(_calc_fuzz_srcs ${_calc_fuzz_dir}/CalculatorFuzz.cpp
                        ${CMAKE_SOURCE_DIR}/src/core/calculator/Calculator.cpp
                        ${CMAKE_SOURCE_DIR}/src/core/calculator/Expression.cpp
                        ${CMAKE_SOURCE_DIR}/src/core/model/Utf8.cpp)
    add_custom_command(OUTPUT ${_calc_fuzz_bin}
      COMMAND ${VEYLA_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
              -I${CMAKE_SOURCE_DIR}/src/core ${_calc_fuzz_srcs} -o ${_calc_fuzz_bin}
      DEPENDS ${_calc_fuzz_srcs} ${CMAKE_SOURCE_DIR}/src/core/calculator/Calculator.h ${CMAKE_SOURCE_DIR}/src/core/calculator/Expression.h
      COMMENT "Building the calculator fuzzer with clang")
    add_custom_target(fuzz_calculator ALL DEPENDS ${_calc_fuzz_bin})
    set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_calculator_corpus)
    file(MAKE_DIRECTORY ${_corpus})
    add_test(NAME unit.calculator.CalculatorFuzz
             COMMAND ${_calc_fuzz_bin} -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -max_len=512
                     ${_corpus} ${_calc_fuzz_dir}/seeds)
    set_tests_properties(unit.calculator.CalculatorFuzz PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
  endif()
endif()
