# Run after every build of the program: leaves an empty catalogue at CATALOGUE when there is none.
# An existing file, or a link of that name, is never touched.
if(NOT DEFINED CATALOGUE)
  message(FATAL_ERROR "CATALOGUE is not set")
endif()
if(NOT EXISTS "${CATALOGUE}" AND NOT IS_SYMLINK "${CATALOGUE}")
  file(TOUCH "${CATALOGUE}")
endif()
