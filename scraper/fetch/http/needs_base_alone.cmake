# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=nm -DOBJECTS=a.o;b.o -DBASE=libbase.a -P needs_base_alone.cmake
#
# Fails when the objects of the HTTP rules need a symbol that neither they nor base define and
# that is one of scraper's own (another layer of fetch), or a socket, name resolution, dynamic
# loading, TLS or zlib function: the rules work on bytes alone, and only the C and C++ run-time
# libraries may give them the rest.
foreach(variable IN ITEMS NM OBJECTS BASE)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

function(symbols variable kind)
    execute_process(COMMAND ${NM} --demangle --no-sort ${kind} ${ARGN}
                    OUTPUT_VARIABLE output RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed: ${errors}")
    endif()
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(names)
    foreach(line IN LISTS lines)
        # "0000000000000000 T name", "                 U name"; file headers end in ":".
        if(line MATCHES "^[0-9a-fA-F ]+ [A-Za-z] (.+)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${variable} "${names}" PARENT_SCOPE)
endfunction()

symbols(defined --defined-only ${OBJECTS} ${BASE})
symbols(needed --undefined-only ${OBJECTS})
list(REMOVE_ITEM needed ${defined})

set(forbidden_pattern
    "^(socket|socketpair|connect|bind|listen|accept4?|send|sendto|sendmsg|recv|recvfrom|recvmsg|shutdown|setsockopt|getsockopt|poll|ppoll|select|epoll_.*|fcntl|getaddrinfo|getaddrinfo_a|gai_.*|freeaddrinfo|getnameinfo|gethostbyname.*|inet_.*|dlopen|dlsym|dlvsym|dlclose|dlerror|SSL_.*|TLS_.*|OPENSSL_.*|ERR_.*|X509_.*|inflate.*|deflate.*|zlibVersion|crc32|adler32)$")
set(faults)
foreach(name IN LISTS needed)
    if(name MATCHES "scraper::" OR name MATCHES "${forbidden_pattern}")
        list(APPEND faults "${name}")
    endif()
endforeach()
list(LENGTH needed count)
if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "The HTTP rules need what base does not give:\n  ${faults}")
endif()
message(STATUS "The HTTP rules need ${count} symbols from outside, none of them a socket, "
               "name lookup, loader, TLS or zlib function, nor one of scraper's but base's.")
