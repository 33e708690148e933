# filterhost(1) from its scdoc source, and the bash and zsh completions, into the install tree
# (and so into the packages).
if(WIN32)
  return()
endif()

find_program(SCDOC scdoc)
if(SCDOC)
  set(FILTERHOST_MAN_PAGE "${PROJECT_BINARY_DIR}/filterhost.1")
  add_custom_command(OUTPUT "${FILTERHOST_MAN_PAGE}"
    COMMAND "${SCDOC}" < "${PROJECT_SOURCE_DIR}/docs/filterhost.1.scd" > "${FILTERHOST_MAN_PAGE}"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/filterhost.1.scd"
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
