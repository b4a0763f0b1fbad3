# SPDX-License-Identifier: Apache-2.0
# Install rules and the package configuration for other programs.
#
# Included at the end of the top CMakeLists.txt, after every subsystem has defined its targets,
# so that no subsystem needs an install rule of its own. Only the targets that exist are
# installed.
#
# Two components (cmake --install --component), which the Debian packages of debian/ follow:
#   tool  the program, its manual page, README.md   -> Debian package "scraper"
#         and CHANGELOG.md (share/doc/scraper)
#   dev   the libraries, their headers, the CMake  -> Debian package "libscraper-dev"
#         package configuration (find_package(scraper CONFIG COMPONENTS html fetch))
#         and the pkg-config file (pkg-config --cflags --libs scraper)
#
# The installed headers keep the source layout: include/scraper/base/error.h,
# include/scraper/tree/xml_node.h, ...; include/ is the include directory of every exported
# target, so programs write #include <scraper/html/html_parser.h>. Only the headers programs
# include, and those these include, are installed (the lists below). The headers that
# configuring writes into the build folder (scraper/version.h, scraper/base/call_depth.h) are
# installed among them, so that every installed header compiles with -I<prefix>/include alone.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SCRAPER_INSTALL_INCLUDEDIR include/scraper)
set(SCRAPER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/scraper)

# The headers a program includes, and those they include in turn: the rest (the tree's block
# pool, the reader's cache of repeats, byte and page helpers, the OpenSSL constants, the tests'
# support) stays in the source tree. Every header installed here compiles on its own against the
# installed set (tests/test_install.py).
set(scraper_base_headers ascii.h checks.h error.h error_table.h export.h frame.h library_loader.h
                        out_of_memory.h)
set(scraper_tree_headers page.h string_table.h text_form.h xml_node.h xml_node_detail.h
                         xml_node_kind.h)
set(scraper_html_headers entities.h html_parser.h html_tags.h markup_reader.h)
set(scraper_fetch_headers http_client.h http/body_framing.h http/body_room.h http/chunked_body.h
                          http/decoding_budget.h http/http_headers.h http/http_request.h
                          http/line_splitter.h http/response_head.h http/stream_end.h http/uri.h
                          codings/content_coding.h codings/zlib_library.h net/ip_address.h
                          net/connection.h net/stream.h net/tcp_stream.h net/time_limit.h
                          net/tls_context.h net/tls_library.h net/tls_stream.h)

# ---- The folders an install makes -------------------------------------------------------------

# Every folder the rules below install into. Before the first file is written, the install notes
# which of them, and of the folders above them, are not there yet (under DESTDIR): those are the
# folders it makes, which `make uninstall` (cmake/uninstall.cmake) removes again when they are
# left empty, and no other. A folder that an earlier install from this build folder made, for
# the same prefix and DESTDIR, stays on the list. The list goes beside install_manifest.txt.
set(scraper_install_destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DOCDIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    ${SCRAPER_INSTALL_CMAKEDIR} ${CMAKE_INSTALL_DOCDIR}/html)
foreach(library IN LISTS SCRAPER_EXPORTED_MODULES)
    list(APPEND scraper_install_destinations ${SCRAPER_INSTALL_INCLUDEDIR}/${library})
    foreach(header IN LISTS scraper_${library}_headers)
        get_filename_component(header_dir ${SCRAPER_INSTALL_INCLUDEDIR}/${library}/${header}
                               DIRECTORY)
        list(APPEND scraper_install_destinations ${header_dir})
    endforeach()
endforeach()
file(GLOB scraper_example_folders LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/examples/*)
foreach(folder IN LISTS scraper_example_folders)
    if(IS_DIRECTORY ${folder})
        cmake_path(GET folder FILENAME example)
        list(APPEND scraper_install_destinations ${CMAKE_INSTALL_DOCDIR}/examples/${example})
    endif()
endforeach()
list(REMOVE_DUPLICATES scraper_install_destinations)
set(SCRAPER_INSTALL_FOLDERS_FILE ${PROJECT_BINARY_DIR}/install_folders.txt)
install(CODE "
    # The first line is the DESTDIR of the install, the others the folders it made.
    set(scraper_made \"DESTDIR=\$ENV{DESTDIR}\")
    set(scraper_made_before)
    if(EXISTS \"${SCRAPER_INSTALL_FOLDERS_FILE}\")
        file(STRINGS \"${SCRAPER_INSTALL_FOLDERS_FILE}\" scraper_made_before)
        list(POP_FRONT scraper_made_before scraper_destdir_before)
        if(NOT scraper_destdir_before STREQUAL scraper_made)
            set(scraper_made_before)
        endif()
    endif()
    foreach(destination IN ITEMS ${scraper_install_destinations})
        if(NOT IS_ABSOLUTE \"\${destination}\")
            set(destination \"\${CMAKE_INSTALL_PREFIX}/\${destination}\")
        endif()
        cmake_path(NORMAL_PATH destination)
        # Up to the root, the prefix and the folders above it included.
        while(NOT destination STREQUAL \"/\" AND NOT destination STREQUAL \"\")
            string(REGEX REPLACE \"/$\" \"\" destination \"\${destination}\")
            # list(FIND), not IN_LIST: the install script runs without the project's policies.
            list(FIND scraper_made_before \"\${destination}\" scraper_index)
            if(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${destination}\" OR scraper_index GREATER -1)
                list(APPEND scraper_made \"\${destination}\")
            endif()
            get_filename_component(destination \"\${destination}\" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES scraper_made)
    list(JOIN scraper_made \"\\n\" scraper_made)
    file(WRITE \"${SCRAPER_INSTALL_FOLDERS_FILE}\" \"\${scraper_made}\")"
    ALL_COMPONENTS)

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

# ---- The documentation ---------------------------------------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

# The example programs of the guides (docs/), each a CMake project that finds the installed
# package, go with the libraries; the reference that `make docs` builds too (cmake/docs.cmake).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT dev)

# ---- The libraries ---------------------------------------------------------------------------

# The libraries, in dependency order: html needs tree, and every library needs base. What is
# installed and exported as scraper::<library> is the static library, or with
# SCRAPER_SHARED_LIBS its shared form (cmake/library.cmake).
set(scraper_library_names)
set(SCRAPER_INSTALLED_HEADERS)
set(scraper_library_targets)
foreach(library IN LISTS SCRAPER_EXPORTED_MODULES)
    if(NOT TARGET ${library})
        continue()
    endif()
    list(APPEND scraper_library_names ${library})
    # Generic names such as libbase.a would clash in a shared library folder.
    set_target_properties(${library} PROPERTIES OUTPUT_NAME scraper_${library})
    set(target ${library})
    if(SCRAPER_SHARED_LIBS)
        set(target ${library}_shared)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME scraper_${library})
    endif()
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${library})
    list(APPEND scraper_library_targets ${target})
    # A header in a module's subfolder is installed in the same subfolder.
    foreach(header IN LISTS scraper_${library}_headers)
        get_filename_component(header_dir ${library}/${header} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/scraper/${library}/${header}
                DESTINATION ${SCRAPER_INSTALL_INCLUDEDIR}/${header_dir} COMPONENT dev)
        list(APPEND SCRAPER_INSTALLED_HEADERS ${PROJECT_SOURCE_DIR}/scraper/${library}/${header})
    endforeach()
endforeach()
if(scraper_library_targets)
    install(FILES ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/version.h
            DESTINATION ${SCRAPER_INSTALL_INCLUDEDIR} COMPONENT dev)
    list(APPEND SCRAPER_INSTALLED_HEADERS ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/version.h)
    install(FILES ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/base/call_depth.h
            DESTINATION ${SCRAPER_INSTALL_INCLUDEDIR}/base COMPONENT dev)
endif()

if(SCRAPER_SHARED_LIBS)
    # Each shared library finds the ones it needs beside itself, wherever the prefix is; a
    # library folder the linker searches anyway needs no search path.
    if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        set_target_properties(${scraper_library_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
endif()

if(scraper_library_targets)
    list(GET scraper_library_targets 0 scraper_base_target)
    # Sanitized libraries need the sanitizer run-time libraries in the programs that use them.
    if(SCRAPER_SANITIZE)
        target_link_options(${scraper_base_target} INTERFACE
                            $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    endif()
endif()

if(scraper_library_targets)
    install(TARGETS ${scraper_library_targets} EXPORT scraperTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
    install(EXPORT scraperTargets NAMESPACE scraper:: DESTINATION ${SCRAPER_INSTALL_CMAKEDIR}
            COMPONENT dev)

    # Semantic versioning: before 1.0 a minor release may change the API or the ABI (0.3.0
    # changes the element records that inline code of xml_node_detail.h reads), so
    # find_package(scraper 0.3) accepts 0.3.x only; from 1.0 on, any later release of the same
    # major version. The version goes up with every release that changes the API or the ABI.
    if(PROJECT_VERSION_MAJOR EQUAL 0)
        set(scraper_compatibility SameMinorVersion)
    else()
        set(scraper_compatibility SameMajorVersion)
    endif()
    set(SCRAPER_PACKAGE_COMPONENTS ${scraper_library_names})
    configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/scraperConfig.cmake.in
        ${PROJECT_BINARY_DIR}/cmake/scraperConfig.cmake
        INSTALL_DESTINATION ${SCRAPER_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/scraperConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY ${scraper_compatibility})
    install(FILES ${PROJECT_BINARY_DIR}/cmake/scraperConfig.cmake
                  ${PROJECT_BINARY_DIR}/cmake/scraperConfigVersion.cmake
            DESTINATION ${SCRAPER_INSTALL_CMAKEDIR} COMPONENT dev)
endif()

# ---- The pkg-config file ---------------------------------------------------------------------

# One file for all the libraries, whose Libs line keeps them in the order they need each other
# (html before tree, every library before base), as static libraries need. fetch opens OpenSSL
# with dlopen: a static fetch brings that need into the program, a shared one has it itself.
#
# The prefix is written when installing, so that it is the one `cmake --install --prefix` gives
# (DESTDIR staging keeps the configured one): an absolute prefix as it is, so that pkg-config
# sees the system folders in the flags and leaves them out. Only a prefix that is not absolute
# gives the relocatable form, found from the file's own folder.
function(scraper_pkg_config_dir variable dir)
    if(IS_ABSOLUTE "${dir}")
        set(${variable} "${dir}" PARENT_SCOPE)
    else()
        set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

if(scraper_library_targets)
    scraper_pkg_config_dir(SCRAPER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    scraper_pkg_config_dir(SCRAPER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(scraper_pc_up "..")
    else()
        file(RELATIVE_PATH scraper_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
        string(REGEX REPLACE "/$" "" scraper_pc_up "${scraper_pc_up}")
    endif()

    set(SCRAPER_PC_CFLAGS "-I\${includedir}")
    set(SCRAPER_PC_LIBS "-L\${libdir}")
    set(SCRAPER_PC_LIBS_PRIVATE "")
    foreach(library IN ITEMS html tree fetch base)
        if(library IN_LIST scraper_library_names)
            string(APPEND SCRAPER_PC_LIBS " -lscraper_${library}")
        endif()
    endforeach()
    foreach(library IN LISTS CMAKE_DL_LIBS)
        if(SCRAPER_SHARED_LIBS)
            string(APPEND SCRAPER_PC_LIBS_PRIVATE " -l${library}")
        else()
            string(APPEND SCRAPER_PC_LIBS " -l${library}")
        endif()
    endforeach()
    string(STRIP "${SCRAPER_PC_LIBS_PRIVATE}" SCRAPER_PC_LIBS_PRIVATE)
    # What the CMake package adds for sanitized libraries (above), in pkg-config's terms.
    if(SCRAPER_SANITIZE)
        string(APPEND SCRAPER_PC_LIBS " -fsanitize=address,undefined")
    endif()

    # Everything but the prefix now, the prefix when installing.
    set(SCRAPER_PC_PREFIX "@SCRAPER_PC_PREFIX@")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/scraper.pc.in
                   ${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc.in @ONLY)
    install(CODE "
        if(IS_ABSOLUTE \"\${CMAKE_INSTALL_PREFIX}\")
            set(SCRAPER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        else()
            set(SCRAPER_PC_PREFIX \"\\\${pcfiledir}/${scraper_pc_up}\")
        endif()
        configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc.in\"
                       \"${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc\" @ONLY)"
            COMPONENT dev)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/scraper.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()
