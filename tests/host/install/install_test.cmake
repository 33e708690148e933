# The install tree and the packages, checked as a user and a host developer meet them:
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DCXX=... -DGENERATOR=... -DCPACK=...
#         [-DCHECK_DEB=ON] [-DCHECK_MAN=ON] -P install_test.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_contains text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${part}\" in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file bin/filterhost lib/ripple/ripple.so include/ripple/image_filter.h
             lib/cmake/ripple/rippleConfig.cmake lib/cmake/ripple/rippleConfigVersion.cmake
             lib/cmake/ripple/rippleTargets.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The manual page and the bash completion, where users' tools look for them.
set(user_files share/bash-completion/completions/filterhost share/zsh/vendor-completions/_filterhost)
if(CHECK_MAN)
  list(APPEND user_files share/man/man1/filterhost.1)
  find_program(MAN man)
  if(MAN)
    execute_process(COMMAND ${MAN} -l "${prefix}/share/man/man1/filterhost.1"
      RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_QUIET)
    expect_contains("${page}" "OPTIONS" "man -l of the installed page")
    expect_contains("${page}" "--no-auto-orient" "man -l of the installed page")
  endif()
endif()
foreach(file IN LISTS user_files)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program finds the installed module by itself, wherever the tree is moved.
run("${prefix}/bin/filterhost" --info)
expect_contains("${run_output}" "module: ${prefix}/lib/ripple/ripple.so" "installed --info")
expect_contains("${run_output}" "identifier code: RIPL" "installed --info")
file(COPY "${prefix}/" DESTINATION "${WORK_DIR}/moved")
run("${WORK_DIR}/moved/bin/filterhost" --demo "${WORK_DIR}/demo.png")
if(NOT EXISTS "${WORK_DIR}/demo.png")
  message(FATAL_ERROR "the moved install tree wrote no demo picture")
endif()

# A host project finds the header and the module through find_package.
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/consumer")
expect_contains("${run_output}" "RIPL; 1" "consumer")

# cpack: a .tar.gz and, where dpkg is, a .deb with the same tree under /usr.
set(generators TGZ)
if(CHECK_DEB)
  set(generators "TGZ;DEB")
endif()
foreach(generator IN LISTS generators)
  run("${CPACK}" -G ${generator} -B "${WORK_DIR}/packages" --config "${BUILD_DIR}/CPackConfig.cmake")
endforeach()
file(GLOB tarballs "${WORK_DIR}/packages/*.tar.gz")
if(NOT tarballs)
  message(FATAL_ERROR "cpack made no .tar.gz")
endif()
if(CHECK_DEB)
  file(GLOB debs "${WORK_DIR}/packages/*.deb")
  if(NOT debs)
    message(FATAL_ERROR "cpack made no .deb")
  endif()
  run(dpkg-deb -c ${debs})
  foreach(file usr/bin/filterhost usr/lib/ripple/ripple.so usr/include/ripple/image_filter.h
               ${user_files})
    if(file MATCHES "^share/")
      set(file "usr/${file}")
    endif()
    expect_contains("${run_output}" "./${file}" ".deb contents")
  endforeach()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
