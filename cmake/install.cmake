# SPDX-License-Identifier: Apache-2.0
# Install rules and the package configuration for other programs.
#
# Included at the end of the top CMakeLists.txt, after every subsystem has defined its targets,
# so that no subsystem needs an install rule of its own. Only the targets that exist are
# installed.
#
# Two components (cmake --install --component), which the Debian packages of debian/ follow:
#   tool  the program and its manual page          -> Debian package "scraper"
#   dev   the libraries, their headers, the CMake  -> Debian package "libscraper-dev"
#         package configuration (find_package(scraper CONFIG COMPONENTS html fetch))
#         and the pkg-config file (pkg-config --cflags --libs scraper)
#
# The installed headers keep the source layout, subfolders included: include/scraper/base/error.h,
# include/scraper/tree/xml_node.h, ...; include/ is the include directory of every exported
# target, so programs write #include <scraper/html/html_parser.h>. The headers that configuring
# writes into the build folder (scraper/version.h, scraper/base/call_depth.h) are installed
# among them, so that every installed header compiles with -I<prefix>/include alone.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SCRAPER_INSTALL_INCLUDEDIR include/scraper)
set(SCRAPER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/scraper)

# ---- The program and its manual page ---------------------------------------------------------

if(TARGET scraper)
    install(TARGETS scraper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# Installed compressed, as Debian keeps manual pages; man(1) reads both forms.
find_program(SCRAPER_GZIP gzip REQUIRED)
set(scraper_manual_source ${PROJECT_SOURCE_DIR}/man/scraper.1)
set(scraper_manual_gz ${PROJECT_BINARY_DIR}/man/scraper.1.gz)
add_custom_command(OUTPUT ${scraper_manual_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${SCRAPER_GZIP} -9 -n -c ${scraper_manual_source} > ${scraper_manual_gz}
    DEPENDS ${scraper_manual_source}
    COMMENT "Compressing the manual page"
    VERBATIM)
add_custom_target(scraper_manual ALL DEPENDS ${scraper_manual_gz})
install(FILES ${scraper_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# ---- The libraries ---------------------------------------------------------------------------

# The libraries, in dependency order: html needs tree, and every library needs base.
set(scraper_library_targets)
foreach(library IN ITEMS base tree html fetch)
    if(TARGET ${library})
        list(APPEND scraper_library_targets ${library})
    endif()
endforeach()

foreach(library IN LISTS scraper_library_targets)
    # Generic names such as libbase.a would clash in a shared library folder.
    set_target_properties(${library} PROPERTIES OUTPUT_NAME scraper_${library}
                                                EXPORT_NAME ${library})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/scraper/${library}/
            DESTINATION ${SCRAPER_INSTALL_INCLUDEDIR}/${library}
            COMPONENT dev
            FILES_MATCHING PATTERN "*.h"
            PATTERN "*_test.*" EXCLUDE
            PATTERN "*_test_support.*" EXCLUDE
            PATTERN "test_*" EXCLUDE)
endforeach()
if(scraper_library_targets)
    install(DIRECTORY ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/
            DESTINATION ${SCRAPER_INSTALL_INCLUDEDIR}
            COMPONENT dev
            FILES_MATCHING PATTERN "*.h")
endif()

if(TARGET base)
    # Sanitized libraries need the sanitizer run-time libraries in the programs that use them.
    if(SCRAPER_SANITIZE)
        target_link_options(base INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    endif()
endif()

if(scraper_library_targets)
    install(TARGETS ${scraper_library_targets} EXPORT scraperTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
    install(EXPORT scraperTargets NAMESPACE scraper:: DESTINATION ${SCRAPER_INSTALL_CMAKEDIR}
            COMPONENT dev)

    set(SCRAPER_PACKAGE_COMPONENTS ${scraper_library_targets})
    configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/scraperConfig.cmake.in
        ${PROJECT_BINARY_DIR}/cmake/scraperConfig.cmake
        INSTALL_DESTINATION ${SCRAPER_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/scraperConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/cmake/scraperConfig.cmake
                  ${PROJECT_BINARY_DIR}/cmake/scraperConfigVersion.cmake
            DESTINATION ${SCRAPER_INSTALL_CMAKEDIR} COMPONENT dev)
endif()

# ---- The pkg-config file ---------------------------------------------------------------------

# One file for all the libraries: they are static, so the linker takes from each only what the
# program uses, and the one Libs line keeps them in the order they need each other (html before
# tree, every library before base). fetch opens OpenSSL with dlopen.
#
# The prefix is found from the file's own folder, as the CMake package finds it, so that the
# same file serves `cmake --install --prefix` anywhere and the Debian package under /usr.
function(scraper_pkg_config_dir variable dir)
    if(IS_ABSOLUTE "${dir}")
        set(${variable} "${dir}" PARENT_SCOPE)
    else()
        set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

if(scraper_library_targets)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(SCRAPER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    else()
        file(RELATIVE_PATH scraper_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
        string(REGEX REPLACE "/$" "" scraper_pc_up "${scraper_pc_up}")
        set(SCRAPER_PC_PREFIX "\${pcfiledir}/${scraper_pc_up}")
    endif()
    scraper_pkg_config_dir(SCRAPER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    scraper_pkg_config_dir(SCRAPER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")

    set(SCRAPER_PC_CFLAGS "-I\${includedir}")
    set(SCRAPER_PC_LIBS "-L\${libdir}")
    foreach(library IN ITEMS html tree fetch base)
        if(library IN_LIST scraper_library_targets)
            string(APPEND SCRAPER_PC_LIBS " -lscraper_${library}")
        endif()
    endforeach()
    foreach(library IN LISTS CMAKE_DL_LIBS)
        string(APPEND SCRAPER_PC_LIBS " -l${library}")
    endforeach()
    # What the CMake package adds for sanitized libraries (above), in pkg-config's terms.
    if(SCRAPER_SANITIZE)
        string(APPEND SCRAPER_PC_LIBS " -fsanitize=address,undefined")
    endif()

    configure_file(${CMAKE_CURRENT_LIST_DIR}/scraper.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc
                   @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()
