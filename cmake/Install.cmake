# What `cmake --install` lays out. Nothing in it names its own location, so the installed tree can be moved.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set_target_properties(lumvara PROPERTIES INSTALL_RPATH $ORIGIN)
install(TARGETS lumvara EXPORT lumvara INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/lumvara/lumvara.h platform/model_manager.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumvara)

# No distribution packages the inference runtime, so it travels with the library.
file(REAL_PATH ${LUMVARA_tensorflowlite_c_LIBRARY} runtime)
install(PROGRAMS ${runtime} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libtensorflowlite_c.so)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lumvara)
install(EXPORT lumvara NAMESPACE lumvara:: FILE lumvaraConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(lumvaraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumvaraConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH pc_to_includes ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/lumvara.pc.in lumvara.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumvara.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
