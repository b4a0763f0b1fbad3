# SPDX-License-Identifier: Apache-2.0
# The reference of the libraries: Doxygen's HTML pages of the installed headers
# (SCRAPER_INSTALLED_HEADERS, from cmake/install.cmake) and of the guides in docs/, built by the
# target `docs` (`make docs`) into <build>/docs/html, and installed with the dev component into
# <docdir>/html once built. SCRAPER_BUILD_DOCS makes every build build it (the Debian package
# does). Doxygen reads the headers through docs/doxygen_filter.py, and any warning but one about
# an undocumented member fails the build (docs/Doxyfile.in).
option(SCRAPER_BUILD_DOCS "Build the reference of the libraries with Doxygen in every build" OFF)
if(SCRAPER_BUILD_DOCS)
    find_package(Doxygen REQUIRED)
else()
    find_package(Doxygen QUIET)
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)

set(SCRAPER_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
set(scraper_docs_index ${SCRAPER_DOCS_OUTPUT}/html/index.html)
if(DOXYGEN_FOUND AND Python3_Interpreter_FOUND)
    file(GLOB scraper_docs_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
    list(APPEND scraper_docs_pages ${PROJECT_SOURCE_DIR}/examples/README.md)
    set(scraper_docs_sources ${SCRAPER_INSTALLED_HEADERS} ${scraper_docs_pages})
    list(JOIN scraper_docs_sources " " SCRAPER_DOCS_INPUT)
    set(SCRAPER_DOCS_FILTER "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/doxygen_filter.py")
    set(scraper_doxyfile ${SCRAPER_DOCS_OUTPUT}/Doxyfile)
    configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${scraper_doxyfile} @ONLY)
    file(GLOB scraper_docs_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*/*.cpp)
    # A fresh folder each time, so that no page of a removed header stays behind.
    add_custom_command(OUTPUT ${scraper_docs_index}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${SCRAPER_DOCS_OUTPUT}/html
        COMMAND Doxygen::doxygen ${scraper_doxyfile}
        DEPENDS ${scraper_docs_sources} ${scraper_docs_examples} ${scraper_doxyfile}
                ${PROJECT_SOURCE_DIR}/docs/doxygen_filter.py
        COMMENT "Building the reference with Doxygen (${SCRAPER_DOCS_OUTPUT}/html)"
        VERBATIM)
    if(SCRAPER_BUILD_DOCS)
        add_custom_target(docs ALL DEPENDS ${scraper_docs_index})
    else()
        add_custom_target(docs DEPENDS ${scraper_docs_index})
    endif()
else()
    add_custom_target(docs
        COMMAND ${CMAKE_COMMAND} -E echo
                "The reference needs doxygen and python3 (Debian: doxygen python3; `make docs` "
                "installs them through tools/install-deps docs), then a new configure."
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endif()

# Installed when built: `make docs` before `make install`, or with SCRAPER_BUILD_DOCS.
install(DIRECTORY ${SCRAPER_DOCS_OUTPUT}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
        COMPONENT dev OPTIONAL)
