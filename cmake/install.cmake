# What `cmake --install` puts into a prefix: the module (libkxwefile.so with its header, a CMake
# package and a pkg-config file), the host and platform libraries it loads, the command-line host and
# the documentation. Installed binaries find their libraries next to themselves ($ORIGIN), so an
# installed tree works wherever it is unpacked and never points back into the build folder.
include(CMakePackageConfigHelpers)

set(KX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kxwefile)
set(KX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# kxefile in bin/ reaches lib/ (or lib/<multiarch>/) by this relative path.
file(RELATIVE_PATH KX_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set_target_properties(kxplatform kxhost kxwefile kxembedded PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kxefile PROPERTIES INSTALL_RPATH "$ORIGIN/${KX_BIN_TO_LIB}")

install(TARGETS kxwefile LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                         PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The host and platform libraries are the module's own dependencies, not a surface for integrators:
# their runtime files only, without the unversioned link name.
install(TARGETS kxplatform kxhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
# The embedded host's C entry set, for programs that drive the whole job in C (include/kxhost.h).
install(TARGETS kxembedded LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                           PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kxefile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kxsubmit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The package describes its one imported target itself rather than through install(EXPORT): an
# exported kxwefile would drag the host and platform libraries and their build-time dependencies
# (curl, pugixml, OpenSSL, SQLite targets) into every consumer's configure step, though a program
# that links the module needs none of them.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kxwefileConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kxwefileConfig.cmake INSTALL_DESTINATION ${KX_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
# The SONAME promises compatibility within a major version; the package says the same.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kxwefileConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kxwefileConfig.cmake ${PROJECT_BINARY_DIR}/kxwefileConfigVersion.cmake
        DESTINATION ${KX_CMAKE_DIR})

# The pkg-config file names its prefix relative to its own folder, so that it stays right for the
# prefix given to `cmake --install --prefix`, which is known only at install time.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "kxwefile installs below its prefix: give CMAKE_INSTALL_LIBDIR and "
                      "CMAKE_INSTALL_INCLUDEDIR as paths relative to it")
endif()
file(RELATIVE_PATH KX_PKGCONFIG_TO_PREFIX /prefix/${KX_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KX_PKGCONFIG_TO_PREFIX ${KX_PKGCONFIG_TO_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kxwefile.pc.in ${PROJECT_BINARY_DIR}/kxwefile.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kxwefile.pc DESTINATION ${KX_PKGCONFIG_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
