# SPDX-License-Identifier: Apache-2.0
# scraper_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]): one module's static
# library. Every module gets the same include interface: the source root while building (so that
# "scraper/tree/xml_node.h" is found from anywhere in the project) and the installed header folder for
# programs built against the installed package. The headers that configuring writes
# (scraper/version.h, scraper/base/call_depth.h) are found in the build folder's include/.
include(GNUInstallDirs)

set(SCRAPER_GENERATED_INCLUDEDIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/scraper/version.h.in
               ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/version.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/scraper/base/call_depth.h.in
               ${SCRAPER_GENERATED_INCLUDEDIR}/scraper/base/call_depth.h @ONLY)

function(scraper_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<BUILD_INTERFACE:${SCRAPER_GENERATED_INCLUDEDIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
