# Run by the api_reference target: Doxygen over DIR/Doxyfile into DIR/html, its warnings (which
# it writes to DIR/warnings.txt, not to the console) printed, and any warning a failure unless
# FAIL is off.
file(REMOVE_RECURSE ${DIR}/html)
file(REMOVE ${DIR}/warnings.txt)
execute_process(COMMAND ${DOXYGEN} Doxyfile WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(warnings "")
if(EXISTS ${DIR}/warnings.txt)
  file(READ ${DIR}/warnings.txt warnings)
endif()
if(NOT FAIL AND rc EQUAL 0 AND NOT warnings STREQUAL "")
  message(WARNING "the API reference:\n${warnings}")
elseif(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  # No index.html is left, so the next build runs it again.
  file(REMOVE ${DIR}/html/index.html)
  message(FATAL_ERROR "the API reference: doxygen ended with ${rc}:\n${out}${warnings}")
endif()
