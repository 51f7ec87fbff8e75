# Where `cmake --install` (and so the Debian package) puts the programs, the
# report tool, the fleet playbook, the emulated models and the documentation.
# Included from the top CMakeLists.txt after app/, so that every program's
# target exists. Paths are GNUInstallDirs' and relative to the prefix, so an
# installed tree can be moved as a whole: the programs find their models and
# the report tool relative to their own folder.

# Debian names the documentation folder after the package, not after the
# CMake project (whose name cannot hold a dash).
set(CMAKE_INSTALL_DOCDIR "share/doc/rk3576-bench" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)

set(RKBENCH_INSTALL_SHAREDIR "${CMAKE_INSTALL_DATADIR}/rk3576-bench")

set(_rkbench_programs rk3576-bench rk3576-bench-capacity)
if(TARGET rk3576-bench-doctor)
  list(APPEND _rkbench_programs rk3576-bench-doctor)
endif()
install(TARGETS ${_rkbench_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The models a program finds with no option, at
# <bin>/../share/rk3576-bench/model (runcore/model_files.cpp). Only the
# emulated platform has models of its own; a board's compiled models are the
# user's.
if(RKBENCH_PLATFORM_RESOLVED STREQUAL "emulated")
  install(FILES
    ${RKBENCH_MODEL_DIR}/yolov8n_rk3576.rknn
    ${RKBENCH_MODEL_DIR}/yolov8s_rk3576.rknn
    ${RKBENCH_MODEL_DIR}/yolov8m_rk3576.rknn
    DESTINATION ${RKBENCH_INSTALL_SHAREDIR}/model)
endif()

# The report tool and the playbook keep their places of the source tree
# (tools/ beside deploy/ansible/), so that the playbook's default path to the
# tool holds in the installed tree too. The launcher finds the package beside
# its own resolved path, so bin/ holds only a link to it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/rkbench_report
  DESTINATION ${RKBENCH_INSTALL_SHAREDIR}/tools
  FILES_MATCHING PATTERN "*.py" PATTERN "*.json")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/rk3576-bench-report
  DESTINATION ${RKBENCH_INSTALL_SHAREDIR}/tools)
install(FILES
  ${PROJECT_SOURCE_DIR}/deploy/ansible/run-benchmark.yml
  ${PROJECT_SOURCE_DIR}/deploy/ansible/inventory.example.yml
  ${PROJECT_SOURCE_DIR}/deploy/ansible/README.md
  DESTINATION ${RKBENCH_INSTALL_SHAREDIR}/deploy/ansible)

# A relative link, as Debian wants within /usr, so it holds wherever the
# prefix goes; an absolute one only when a folder was given absolute.
set(_rkbench_tool_dir "${RKBENCH_INSTALL_SHAREDIR}/tools")
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${_rkbench_tool_dir}")
  set(_rkbench_report_link "${CMAKE_INSTALL_FULL_DATADIR}/rk3576-bench/tools/rk3576-bench-report")
else()
  file(RELATIVE_PATH _rkbench_report_link "/prefix/${CMAKE_INSTALL_BINDIR}"
    "/prefix/${_rkbench_tool_dir}/rk3576-bench-report")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ${_rkbench_report_link} ${CMAKE_BINARY_DIR}/install/rk3576-bench-report SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/rk3576-bench-report DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian's documentation folder: the README, the copyright file and the
# changelog, compressed as lintian expects (gzip -9, no name or time stamp
# inside). The package is made by the project itself (a native package, no
# Debian revision), so Debian names the file changelog.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
# gzip is essential on Debian; CMake's own gzip writes a time stamp.
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/install/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/install/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  ${CMAKE_BINARY_DIR}/install/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
