# Run by cpack on the staged files before it makes the package: strips the programs as Debian's
# packaging tools do, dropping the symbols and the compilers' .comment and .note sections.
find_program(STRIP_PROGRAM strip REQUIRED)
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${STRIP_PROGRAM} --remove-section=.comment --remove-section=.note ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
