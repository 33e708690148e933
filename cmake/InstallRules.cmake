# cmake --install: bin/filterhost, the module in lib/ripple/, the interface header as
# include/ripple/image_filter.h, and a package config through which a host project finds the
# header as ripple::filter_interface (and the module as ripple::ripple).
include(CMakePackageConfigHelpers)

install(TARGETS filterhost RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS ripple EXPORT rippleTargets
  LIBRARY DESTINATION "${RIPPLE_INSTALL_MODULEDIR}"
  RUNTIME DESTINATION "${RIPPLE_INSTALL_MODULEDIR}")
install(TARGETS filter_interface EXPORT rippleTargets)
install(FILES "${PROJECT_SOURCE_DIR}/framework/image_filter.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME}")

install(EXPORT rippleTargets NAMESPACE ripple:: DESTINATION "${RIPPLE_INSTALL_CMAKEDIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/rippleConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/rippleConfig.cmake"
  INSTALL_DESTINATION "${RIPPLE_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/rippleConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/rippleConfig.cmake"
  "${PROJECT_BINARY_DIR}/rippleConfigVersion.cmake"
  DESTINATION "${RIPPLE_INSTALL_CMAKEDIR}")

# cpack: a .deb and a .tar.gz of the same tree.
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}, with the filterhost tool")
set(CPACK_PACKAGE_CONTACT "ripple developers")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR "DEB;TGZ")
else()
  set(CPACK_GENERATOR "TGZ")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
