# scraper_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]): one module's static
# library. Every module gets the same include interface: the source root while building (so that
# "scraper/tree/xml_node.h" is found from anywhere in the project) and the installed header folder for
# programs built against the installed package.
include(GNUInstallDirs)

function(scraper_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
