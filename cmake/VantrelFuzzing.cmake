# How a fuzz target of ours is declared. A target is one file defining
# LLVMFuzzerTestOneInput over the bytes of one kind of untrusted input (a frame,
# an answer, a file, a command line); its seeds and every input that ever
# crashed it live in tests/fuzz/corpus/<name>/.
#
# Built two ways from the same source:
#   -DVANTREL_FUZZ=ON (clang): build-fuzz/fuzz/fuzz_<name>, linked with
#     libFuzzer, AddressSanitizer and UBSan; tools/fuzz runs them.
#   otherwise (any compiler, tests on): the same function under a replay main
#     that runs it over every file of its corpus, the unit test fuzz.<name>,
#     so each ./test.sh (and each sanitizer build) checks every seed and every
#     past crash.

# vantrel_add_fuzz(NAME SOURCES ... [LIBS ...])
function(vantrel_add_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "SOURCES;LIBS")
  set(_target fuzz_${name})
  set(_corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${_corpus})
    message(FATAL_ERROR "vantrel_add_fuzz(${name}): no corpus at ${_corpus}")
  endif()
  if(VANTREL_FUZZ)
    add_executable(${_target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzInput.cpp)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(vantrel_fuzzers ${_target})
  else()
    add_executable(${_target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzInput.cpp
      ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT})
    add_test(NAME fuzz.${name} COMMAND ${_target} ${_corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  set_target_properties(${_target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${_target} PRIVATE vantrel_config ${F_LIBS})
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
endfunction()
