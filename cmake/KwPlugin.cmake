# kw_add_plugin(<target> SOURCES <files...>)
# A player plug-in DLL: no "lib" prefix, exports only what its .def file lists, everything
# linked in statically, unused sections dropped, the runtime's terminate handler and its
# error raisers replaced by our own (hosts/terminate.cpp, hosts/libraryerrors.cpp), its
# own sources compiled for size (KwOptimize.cmake), and a copy without symbols in
# KW_DIST_DIR, made again whenever the DLL changed or the copy is missing (target
# <target>_dist, part of ALL), its size printed. The link map, <target>.map beside the
# DLL, tells what each object and archive member adds.
include(KwOptimize)

function(kw_add_plugin target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
    add_library(${target} SHARED ${arg_SOURCES} "${PROJECT_SOURCE_DIR}/hosts/terminate.cpp"
        "${PROJECT_SOURCE_DIR}/hosts/libraryerrors.cpp")
    kw_optimize_for_size(${target})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
    foreach(lib kw_engine kw_rtl)
        if(TARGET ${lib})
            target_link_libraries(${target} PRIVATE ${lib})
        endif()
    endforeach()
    # Without --exclude-all-symbols, MinGW's ld exports every symbol when the .def file
    # lists none. The exports, DllMain and the runtime's start-up code are the roots that
    # --gc-sections keeps, with whatever they reach.
    target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols -Wl,--gc-sections
        "-Wl,-Map=$<TARGET_FILE_DIR:${target}>/${target}.map")
    set(copy "${KW_DIST_DIR}/${target}.dll")
    add_custom_command(OUTPUT "${copy}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${KW_DIST_DIR}"
        COMMAND "${CMAKE_STRIP}" --strip-all -o "${copy}" "$<TARGET_FILE:${target}>"
        COMMAND ${CMAKE_COMMAND} "-DFILE=${copy}" -P "${PROJECT_SOURCE_DIR}/cmake/KwPrintSize.cmake"
        DEPENDS ${target}
        VERBATIM)
    add_custom_target(${target}_dist ALL DEPENDS "${copy}")
endfunction()
