# SPDX-License-Identifier: Apache-2.0
# cmake -DMANIFEST=<build>/install_manifest.txt -P cmake/uninstall.cmake: removes every file that
# `cmake --install` listed in MANIFEST, under DESTDIR when it is set as it was for the install,
# then the folders named scraper, and those below them, that this leaves empty. Other folders stay, empty or not: they
# may have been there before, as /usr/local/share/man/man1 often is.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "no install manifest ${MANIFEST}: nothing was installed from this build "
                        "folder (make install writes it)")
endif()
file(STRINGS "${MANIFEST}" scraper_installed)
set(scraper_folders)
foreach(file IN LISTS scraper_installed)
    set(file "$ENV{DESTDIR}${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    else()
        message(STATUS "Already gone: ${file}")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    # The folder of ours that holds the file, if any: the deepest one named scraper.
    while(folder MATCHES "/scraper(/|$)")
        list(APPEND scraper_folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
# Deepest first, so that a parent is empty once its children are gone.
list(REMOVE_DUPLICATES scraper_folders)
list(SORT scraper_folders ORDER DESCENDING)
foreach(folder IN LISTS scraper_folders)
    file(GLOB left "${folder}/*")
    file(GLOB hidden "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND NOT left AND NOT hidden)
        message(STATUS "Removing ${folder}/")
        file(REMOVE_RECURSE "${folder}")
    endif()
endforeach()
file(REMOVE "${MANIFEST}")
