# SPDX-License-Identifier: Apache-2.0
# cmake -DMANIFEST=<build>/install_manifest.txt -P cmake/uninstall.cmake: removes every file that
# `cmake --install` listed in MANIFEST, under DESTDIR when it is set as it was for the install,
# then the folders that the install made (install_folders.txt beside MANIFEST, which
# cmake/install.cmake writes) and that this leaves empty, deepest first. Every other folder stays,
# empty or not: it was there before the install, as /usr/local/share/man/man1 often is, whatever
# its name.
if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "no install manifest ${MANIFEST}: nothing was installed from this build "
                        "folder (make install writes it)")
endif()
get_filename_component(scraper_build "${MANIFEST}" DIRECTORY)
set(scraper_folders_file "${scraper_build}/install_folders.txt")

file(STRINGS "${MANIFEST}" scraper_installed)
foreach(file IN LISTS scraper_installed)
    set(file "$ENV{DESTDIR}${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    else()
        message(STATUS "Already gone: ${file}")
    endif()
endforeach()

set(scraper_folders)
if(EXISTS "${scraper_folders_file}")
    file(STRINGS "${scraper_folders_file}" scraper_folders)
    # The first line is the DESTDIR the install had.
    list(POP_FRONT scraper_folders)
else()
    message(STATUS "No list of the folders the install made (${scraper_folders_file}): every "
                   "folder stays")
endif()
# Deepest first, so that a parent is empty once its children are gone.
list(SORT scraper_folders ORDER DESCENDING)
foreach(folder IN LISTS scraper_folders)
    set(folder "$ENV{DESTDIR}${folder}")
    if(NOT IS_DIRECTORY "${folder}" OR IS_SYMLINK "${folder}")
        continue()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left)
        message(STATUS "Not empty, kept: ${folder}/")
    else()
        message(STATUS "Removing ${folder}/")
        file(REMOVE_RECURSE "${folder}")
    endif()
endforeach()
file(REMOVE "${MANIFEST}" "${scraper_folders_file}")
