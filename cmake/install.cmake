# Installation of the suite: the library with its header, pkg-config file and
# CMake package; the programs with the mount helper that makes "mount -t nbt"
# and fstab lines work; the manual pages; and the Debian package built from
# all of it (packaging.cmake). The manual pages install from man/.
include(${CMAKE_CURRENT_LIST_DIR}/install_library.cmake)

# The programs find the library beside them wherever the tree is installed.
file(RELATIVE_PATH burl_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(program burlfs burlprint burlchunks burlseed burlfind)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${burl_lib_from_bin}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(TARGETS mount_nbt umount_nbt RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${PROJECT_BINARY_DIR}/mount/umount.fuse DESTINATION ${CMAKE_INSTALL_SBINDIR})

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
