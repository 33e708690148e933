# filterhost(1) from its scdoc source and the formats of the build, and the bash and zsh
# completions, into the install tree (and so into the packages).
if(WIN32)
  return()
endif()

find_program(SCDOC scdoc)
if(SCDOC)
  set(FILTERHOST_MAN_PAGE "${PROJECT_BINARY_DIR}/filterhost.1")
  set(manual_source "${PROJECT_SOURCE_DIR}/docs/filterhost.1.scd")
  set(manual_filled "${PROJECT_BINARY_DIR}/filterhost.1.scd")
  set(manual_script "${PROJECT_SOURCE_DIR}/cmake/manual_formats.cmake")
  # The formats come from the program just built (through the emulator in a cross build that
  # has one); a cross build without one cannot run it, and its manual points to
  # --list-formats instead.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(format_list_steps "")
    set(format_list_definition "")
    set(format_list_program "")
  else()
    set(format_list "${PROJECT_BINARY_DIR}/filterhost-formats.txt")
    set(format_list_steps COMMAND filterhost --list-formats > "${format_list}")
    set(format_list_definition "-DFORMAT_LIST=${format_list}")
    set(format_list_program filterhost)
  endif()
  add_custom_command(OUTPUT "${FILTERHOST_MAN_PAGE}"
    ${format_list_steps}
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${manual_source}" "-DOUTPUT=${manual_filled}"
      ${format_list_definition} -P "${manual_script}"
    COMMAND "${SCDOC}" < "${manual_filled}" > "${FILTERHOST_MAN_PAGE}"
    DEPENDS "${manual_source}" "${manual_script}" ${format_list_program}
    COMMENT "Writing filterhost(1)"
    VERBATIM)
  add_custom_target(filterhost_man_page ALL DEPENDS "${FILTERHOST_MAN_PAGE}")
  # The demo build (which builds ripple_demo alone) writes the manual too.
  if(TARGET ripple_demo)
    add_dependencies(ripple_demo filterhost_man_page)
  endif()
  install(FILES "${FILTERHOST_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(STATUS "scdoc not found: filterhost(1) is not built (apt-get install scdoc)")
endif()

install(FILES "${PROJECT_SOURCE_DIR}/host/completion/filterhost.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  RENAME filterhost)
install(FILES "${PROJECT_SOURCE_DIR}/host/completion/_filterhost"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
