# Install rules and the package configuration for other programs.
#
# Included at the end of the top CMakeLists.txt, after every subsystem has defined its targets,
# so that no subsystem needs an install rule of its own. Only the targets that exist are
# installed.
#
# Two components (cmake --install --component), which the Debian packages of debian/ follow:
#   tool  the program and its manual page          -> Debian package "scraper"
#   dev   the libraries, their headers and the     -> Debian package "libscraper-dev"
#         CMake package configuration: find_package(scraper CONFIG COMPONENTS html fetch)
#
# The installed headers keep the source layout: include/scraper/base/error.h,
# include/scraper/tree/xml_node.h, ...; include/ is the include directory of every exported
# target, so programs write #include <scraper/html/html_parser.h>.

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

# The headers read two build settings that the top CMakeLists.txt passes to every compilation
# of this project. A program built against the installed headers gets the values these libraries
# were built with.
if(TARGET base)
    target_compile_definitions(base INTERFACE
        $<INSTALL_INTERFACE:SCRAPER_MAX_CALL_DEPTH=${SCRAPER_MAX_CALL_DEPTH}>
        $<INSTALL_INTERFACE:SCRAPER_VERSION="${PROJECT_VERSION}">)
    # Sanitized libraries need the sanitizer run-time libraries in the programs that use them,
    # and the headers' view of the tree's storage that the libraries were built with.
    if(SCRAPER_SANITIZE)
        target_link_options(base INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
        target_compile_definitions(base INTERFACE $<INSTALL_INTERFACE:SCRAPER_POOL_OFF>)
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
