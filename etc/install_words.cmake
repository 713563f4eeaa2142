# Run by cmake --install: makes PREFIX/templates/words.dat, the spell
# checker's site dictionary, from the word list TARVEL_WORD_LIST (Debian's
# wamerican unless the build named another). Without the list the install
# goes on without a dictionary, and the spell check says it has none.
set(words "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/templates/words.dat")
if(NOT EXISTS "${TARVEL_WORD_LIST}")
  message(WARNING "No word list at ${TARVEL_WORD_LIST}: ${words} not made "
                  "(Debian: apt-get install wamerican, or configure with -DTARVEL_WORD_LIST=<list>)")
  return()
endif()
message(STATUS "Installing: ${words} (from ${TARVEL_WORD_LIST})")
execute_process(COMMAND bash "${TARVEL_MAKE_WORDS}" "${TARVEL_WORD_LIST}" "${words}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not make ${words}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${words}")
