# cmake -DSCDOC=... -DINPUT=page.1.scd -DOUTPUT=page.1 -P Scdoc.cmake
# scdoc reads its page on stdin and writes roff on stdout; no shell in between,
# so folder names need no quoting. A failed run leaves no half-written page.
execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT} (${result})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
